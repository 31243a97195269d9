# liblzma from Debian's source package xz-utils 5.4.1-1+deb12u1
# (scripts/setup.sh puts it in /usr/local/src), the LZMA1 filter only
# (cmake/liblzma/config.h), in two libraries:
#   wyx_lzma_decoder  what the patcher links: the decoder and the common
#                     code, nothing of the encoder;
#   wyx_lzma_encoder  the encoder, for wyxpack (stands on the decoder's
#                     common code), compiled from the same sources into
#                     both builds so that Linux and Windows make the same
#                     bytes.
set(WYX_XZ_SOURCE /usr/local/src/xz-utils-5.4.1 CACHE PATH
    "liblzma's sources (Debian's source package xz-utils 5.4.1-1+deb12u1)")
if(NOT EXISTS ${WYX_XZ_SOURCE}/src/liblzma/lzma/lzma_decoder.c)
  message(FATAL_ERROR "liblzma's sources are not in ${WYX_XZ_SOURCE}: run scripts/setup.sh")
endif()
set(WYX_LZMA ${WYX_XZ_SOURCE}/src/liblzma)

function(wyx_lzma_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} SYSTEM PUBLIC ${WYX_LZMA}/api)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/liblzma
    ${WYX_XZ_SOURCE}/src/common ${WYX_LZMA}/common ${WYX_LZMA}/lz ${WYX_LZMA}/lzma
    ${WYX_LZMA}/rangecoder ${WYX_LZMA}/check ${WYX_LZMA}/simple ${WYX_LZMA}/delta)
  # LZMA_API_STATIC: no dllimport in the API's declarations.
  target_compile_definitions(${target} PUBLIC LZMA_API_STATIC PRIVATE HAVE_CONFIG_H)
  target_compile_options(${target} PRIVATE -O2 -w)
  # The fuzz build: edge coverage of liblzma, without tracing its every
  # comparison (the range decoder's, which no input steers), at twice the
  # executions a second.
  if(WYX_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

wyx_lzma_library(wyx_lzma_decoder
  ${WYX_LZMA}/common/common.c
  ${WYX_LZMA}/common/filter_common.c
  ${WYX_LZMA}/common/filter_decoder.c
  ${WYX_LZMA}/lz/lz_decoder.c
  ${WYX_LZMA}/lzma/lzma_decoder.c)
# The decoder's small form (loops where the fast form unrolls): half the
# code in the patcher's image, the same output.
target_compile_definitions(wyx_lzma_decoder PRIVATE HAVE_SMALL)

wyx_lzma_library(wyx_lzma_encoder
  ${WYX_LZMA}/check/crc32_table.c
  ${WYX_LZMA}/common/filter_buffer_encoder.c
  ${WYX_LZMA}/common/filter_encoder.c
  ${WYX_LZMA}/lz/lz_encoder.c
  ${WYX_LZMA}/lz/lz_encoder_mf.c
  ${WYX_LZMA}/lzma/fastpos_table.c
  ${WYX_LZMA}/lzma/lzma_encoder.c
  ${WYX_LZMA}/lzma/lzma_encoder_optimum_fast.c
  ${WYX_LZMA}/lzma/lzma_encoder_optimum_normal.c
  ${WYX_LZMA}/lzma/lzma_encoder_presets.c
  ${WYX_LZMA}/rangecoder/price_table.c)
target_link_libraries(wyx_lzma_encoder PUBLIC wyx_lzma_decoder)
