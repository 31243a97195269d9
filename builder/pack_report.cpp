/* How wyxpack reports (builder/pack_report.h): failure lines, the exit
   code, progress on a terminal. */
#include "builder/pack_report.h"

#include "builder/pack_files.h"

#include <stdarg.h>
#include <string.h>

#include <string>

int g_pack_status = PACK_OK;
FILE *g_pack_progress = nullptr;

/* Length of the progress line now shown; 0 when none is. */
static int g_progress_width = 0;

/* Writes text to standard error with every control character as \xNN, so
   that a name holding a line end cannot split the one line. */
static void put_visible(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p < 0x20 || *p == 0x7F)
            fprintf(stderr, "\\x%02X", *p);
        else
            fputc(*p, stderr);
    }
}

int pack_fail(int status, const char *file, const char *format, ...)
{
    progress_end();
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    fputs("wyxpack: ", stderr);
    if (file) {
        put_visible(file);
        fputs(": ", stderr);
    }
    put_visible(text.c_str());
    fputc('\n', stderr);
    fflush(stderr);
    if (g_pack_status == PACK_OK)
        g_pack_status = status;
    return 0;
}

void progress_show(const char *format, ...)
{
    if (!g_pack_progress)
        return;
    char line[160];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    int width = (int)strlen(line);
    /* Blanks erase what a longer previous line left on the screen. */
    int pad = g_progress_width > width ? g_progress_width - width : 0;
    fprintf(g_pack_progress, "\rwyxpack: %s%*s", line, pad, "");
    fflush(g_pack_progress);
    g_progress_width = width;
}

const char *plural(unsigned long long count, const char *one, const char *many)
{
    return count == 1 ? one : many;
}

void progress_end(void)
{
    if (!g_pack_progress || g_progress_width == 0)
        return;
    fputc('\n', g_pack_progress);
    fflush(g_pack_progress);
    g_progress_width = 0;
}

int require_folder(const char *path, const char *option)
{
    if (is_folder(path))
        return 1;
    return pack_fail(PACK_BAD_INPUT, path, path_exists(path) ? "not a folder (given as %s)"
                                                             : "no such folder (given as %s)", option);
}
