#ifndef WYX_BASE_LITTLE_ENDIAN_H
#define WYX_BASE_LITTLE_ENDIAN_H

#include <stdint.h>

/* Little-endian words as the payload, difference streams, the seal and PE
   headers store them, read and written byte by byte whatever the host's
   order. */

inline uint32_t load_le16(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8);
}

inline uint32_t load_le32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

/* Writes word into bytes[0..3], lowest byte first. */
inline void store_le32(unsigned char *bytes, uint32_t word)
{
    bytes[0] = (unsigned char)word;
    bytes[1] = (unsigned char)(word >> 8);
    bytes[2] = (unsigned char)(word >> 16);
    bytes[3] = (unsigned char)(word >> 24);
}

#endif
