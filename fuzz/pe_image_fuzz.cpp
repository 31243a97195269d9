/* The builder's reading of a patcher's headers: where the image of an
   arbitrary file ends.

   Input: the file's bytes. pe_image_end must never touch memory it does not
   own, and when it finds an image, the image must end inside the file. */

#include <stdio.h>
#include <stdlib.h>

#include "builder/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    unsigned char nothing = 0;
    FILE *stream = fmemopen(size ? const_cast<unsigned char *>(data) : &nothing, size, "rb");
    if (!stream)
        abort();
    uint32_t end = 0xffffffffu;
    int signed_image = -1;
    PeImageResult result = pe_image_end(stream, (uint32_t)size, &end, &signed_image);
    fclose(stream);
    /* Check: the result is one of the four, and the flag a flag. */
    if (result != PE_IMAGE_FOUND && result != PE_IMAGE_NOT_PE && result != PE_IMAGE_DAMAGED &&
        result != PE_IMAGE_READ_FAILED)
        abort();
    if (signed_image != 0 && signed_image != 1)
        abort();
    /* Check: a found image ends inside the file; an image not found gives
       no end. */
    if (result == PE_IMAGE_FOUND ? end > size : end != 0)
        abort();
    /* Check: the stream holds every byte it was told of, so no read fails. */
    if (result == PE_IMAGE_READ_FAILED)
        abort();
    return 0;
}
