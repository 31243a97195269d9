/* liblzma's configuration for this project's two libraries (cmake/liblzma.cmake):
   the LZMA1 filter only, no threads, no checks, no other filters. The same
   file for every build, so that the encoder makes the same bytes on Linux
   and on Windows. */
#define HAVE_DECODER_LZMA1 1
#define HAVE_ENCODER_LZMA1 1
#define HAVE_MF_BT4 1
#define HAVE_INTTYPES_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE_VISIBILITY 0
#define ASSUME_RAM 128
#define PACKAGE "xz"
#define PACKAGE_NAME "XZ Utils"
#define PACKAGE_BUGREPORT ""
#define PACKAGE_URL ""
#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__) || defined(__LP64__)
#  define SIZEOF_SIZE_T 8
#else
#  define SIZEOF_SIZE_T 4
#endif
