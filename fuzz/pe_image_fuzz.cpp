/* The reading of a patcher's headers, the patcher's and the builder's: the
   headers of an arbitrary file and where its image ends.

   Input: the file's bytes. pe_image_read must never touch memory it does
   not own; the signing fields it finds must lie inside the file, and when
   it finds an image, the image must end inside the file. */

#include <stdio.h>
#include <stdlib.h>

#include "builder/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    unsigned char nothing = 0;
    FILE *stream = fmemopen(size ? const_cast<unsigned char *>(data) : &nothing, size, "rb");
    if (!stream)
        abort();
    PeImage image;
    image.end = 0xffffffffu;
    image.signed_image = -1;
    PeImageResult result = pe_image_read(stream, (uint32_t)size, &image);
    fclose(stream);
    /* Check: the result is one of the four, and the flag a flag. */
    if (result != PE_IMAGE_FOUND && result != PE_IMAGE_NOT_PE && result != PE_IMAGE_DAMAGED &&
        result != PE_IMAGE_READ_FAILED)
        abort();
    if (image.signed_image != 0 && image.signed_image != 1)
        abort();
    /* Check: a found image ends inside the file; an image not found gives
       no end. */
    if (result == PE_IMAGE_FOUND ? image.end > size : image.end != 0)
        abort();
    /* Check: the stream holds every byte it was told of, so no read fails. */
    if (result == PE_IMAGE_READ_FAILED)
        abort();
    /* Check: the fields that signing rewrites lie inside the file. */
    const PeSigningFields *signing = &image.headers.signing;
    if (signing->is_pe && ((uint64_t)signing->checksum_offset + 4 > size ||
                           (signing->security_offset && (uint64_t)signing->security_offset + 8 > size)))
        abort();
    if (!image.headers.is_pe && signing->is_pe)
        abort();
    return 0;
}
