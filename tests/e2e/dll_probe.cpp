#include <windows.h>

/* wyx_dll_probe NAME: loads the DLL NAME by bare name, as a program does
   that leaves the DLL search order as it is, so that a DLL planted beside
   this program is taken. The control of the planted-DLL tests: it shows that
   the plant and the load order of the run really put a planted DLL into a
   process. Exit status 0 when the DLL loaded, 1 when not, 2 without NAME. */
int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    return LoadLibraryA(argv[1]) ? 0 : 1;
}
