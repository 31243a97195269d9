/*
 * Builds chunks by appending to a byte vector, the size word after its payload. The chunk writers
 * all end in add_raw, with the plain size for a stored chunk and the negated size for a deflated
 * one.
 */
#include "tests/support/chain_writer.h"

#include <string.h>

#include <zlib.h>

Bytes bytes_of(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes pattern_bytes(size_t count, uint32_t seed)
{
    Bytes out(count);
    // The + 1 keeps seed 0 from starting at state 0, which the xorshift steps below would never
    // leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (unsigned char)(x >> 24);
    }
    return out;
}

void put_word(Bytes *out, uint32_t word)
{
    for (int i = 0; i < 4; i++)
        out->push_back((unsigned char)(word >> (8 * i)));
}

void add_raw(Bytes *chain, const Bytes &payload, uint32_t size_word)
{
    chain->insert(chain->end(), payload.begin(), payload.end());
    put_word(chain, size_word);
}

void add_stored(Bytes *chain, const Bytes &data)
{
    add_raw(chain, data, (uint32_t)data.size());
}

static Bytes deflated(const Bytes &data, int window_bits)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    // Room for the whole stream, so that the single deflate call with Z_FINISH can complete it.
    Bytes out(deflateBound(&z, (uLong)data.size()) + 32);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zlib_stream(const Bytes &data)
{
    return deflated(data, 15);
}

static void add_deflated(Bytes *chain, const Bytes &stream, uint32_t output_size)
{
    Bytes payload;
    put_word(&payload, output_size);
    payload.insert(payload.end(), stream.begin(), stream.end());
    // The size counts the output-size word too: a 10-byte stream makes 14 bytes and the word
    // 0xFFFFFFF2.
    add_raw(chain, payload, 0u - (uint32_t)payload.size());
}

void add_compressed(Bytes *chain, const Bytes &data, int64_t output_size)
{
    add_deflated(chain, zlib_stream(data), output_size < 0 ? (uint32_t)data.size() : (uint32_t)output_size);
}

void add_gzip(Bytes *chain, const Bytes &data)
{
    // 31 is the 15-bit window plus 16, which makes zlib write a gzip wrapper.
    add_deflated(chain, deflated(data, 31), (uint32_t)data.size());
}
