#ifndef WYX_BASE_LITTLE_ENDIAN_H
#define WYX_BASE_LITTLE_ENDIAN_H

#include <stdint.h>

/* Little-endian words as the payload, difference streams and PE headers
   store them, read byte by byte whatever the host's order. */

inline uint32_t load_le16(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8);
}

inline uint32_t load_le32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

#endif
