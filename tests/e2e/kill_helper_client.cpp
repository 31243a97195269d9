/*
 * Starts a Python helper through the shell, learns its TCP port from a file it writes, and then
 * talks to it in single lines: one request, one reply. helper_start has to succeed before the
 * other calls that take a Helper; its socket is the whole state they share. Requests are answered
 * strictly in turn, each call blocking until its reply line is in.
 */
#include "tests/e2e/kill_helper_client.h"

#include <stdlib.h>

#include "tests/e2e/driver.h"
#include "tests/support/scratch.h"

namespace {

/* The helper's one-line answer to line, or the empty text. */
std::string helper_ask(Helper *h, const std::string &line)
{
    std::string request = line + "\n", reply;
    if (send(h->socket, request.data(), (int)request.size(), 0) != (int)request.size())
        return "";
    // Reading byte by byte stops exactly at the newline, so nothing of a later reply is lost
    // between calls. A closed connection ends the loop too, with whatever had arrived.
    char c;
    while (recv(h->socket, &c, 1, 0) == 1 && c != '\n')
        reply += c;
    return reply;
}

} // namespace

std::string patcher_marker(const std::string &marker_prefix)
{
    return marker_prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
}

int helper_start(Helper *h, const std::string &folder, const std::string &script, const std::string &marker_prefix,
                 std::string *why)
{
    // Set before anything can fail, so that helper_stop after an early return does nothing.
    h->socket = INVALID_SOCKET;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        *why = "no Winsock";
        return 0;
    }
    std::string port_file = join_path(folder, "helper.port"), out;
    std::string command = "python3 '" + script + "' '" + unix_path(port_file) + "' " + marker_prefix +
                          " >helper.log 2>&1 </dev/null &";
    // The status tells only whether the shell could launch the command. A script that fails later
    // shows up as a missing port, and helper.log then gives the reason.
    int status = run_shell(folder, command, &out);
    if (status != 0) {
        *why = "cannot start the helper (" + std::to_string(status) + "): " + out;
        return 0;
    }
    int port = 0;
    for (int waited = 0; waited < 10000 && !port; waited += 10) {
        Bytes text = read_file(port_file);
        // A file that is missing or still empty gives 0, which means wait on, for about 10 s in
        // all.
        port = atoi(std::string(text.begin(), text.end()).c_str());
        if (!port)
            Sleep(10);
    }
    if (!port) {
        Bytes log = read_file(join_path(folder, "helper.log"));
        *why = "the helper gave no port: " + std::string(log.begin(), log.end());
        return 0;
    }
    h->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((u_short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (h->socket == INVALID_SOCKET || connect(h->socket, (sockaddr *)&address, sizeof address) != 0) {
        *why = "cannot connect to the helper";
        helper_stop(h);
        return 0;
    }
    BOOL on = TRUE;
    // Without TCP_NODELAY a short request could be held back for batching, which would blur the
    // moment of a kill.
    setsockopt(h->socket, IPPROTO_TCP, TCP_NODELAY, (const char *)&on, sizeof on);
    return 1;
}

void helper_stop(Helper *h)
{
    if (h->socket == INVALID_SOCKET)
        return;
    helper_ask(h, "quit");
    closesocket(h->socket);
    h->socket = INVALID_SOCKET;
}

long helper_find(Helper *h, const std::string &marker)
{
    // The unsigned difference stays right when the tick count wraps to 0.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(1)) {
        std::string reply = helper_ask(h, "find " + marker);
        if (reply.compare(0, 4, "pid ") == 0)
            return atol(reply.c_str() + 4);
    }
    return 0;
}

int helper_kill(Helper *h, long pid, const std::string &marker)
{
    return helper_ask(h, "kill " + std::to_string(pid) + " " + marker) == "killed";
}

std::string helper_kill_when(Helper *h, long pid, size_t size, const std::string &marker,
                             const std::string &unix_path)
{
    return helper_ask(h, "killwhen " + std::to_string(pid) + " " + std::to_string(size) + " " + marker + " " +
                             unix_path);
}
