#ifndef WYX_BUILDER_PACK_VIEW_H
#define WYX_BUILDER_PACK_VIEW_H

#include <stdint.h>
#include <stdio.h>

#include "builder/pack_manifest.h"
#include "payload/chain_walk.h"
#include "payload/seal_check.h"

/* A patch as wyxpack list and verify read it: where its image ends, where
   its container ends (before a certificate table), its seal checked, and
   its chain walked once from the end, linear in the number of chunks. */
struct PatchView {
    FILE *stream;             /* open "rb" */
    uint32_t size;            /* bytes of the file */
    uint32_t image_end;       /* end of the PE image; 0 when there is none */
    int is_pe;
    int signed_image;         /* the image has a certificate table */
    uint32_t container_end;   /* where the chain must end */
    uint32_t record_count;    /* payload records found in the image */
    int sealed;               /* one record, and it is filled */
    SealFindings seal;        /* the seal check, when sealed */
    ChainWalk walk;           /* the chain from container_end back toward
                                 image_end: the seal check's walk when
                                 sealed, its own otherwise */
};

/* Opens patch and fills *view. Returns nonzero on success; 0 after a
   message when the file cannot be opened or read, or is 2 GiB or larger.
   A damaged chain or seal is no failure here: the view tells it. */
int patch_view_open(const char *patch, const ManifestView *manifest, PatchView *view);

/* Releases what the view holds and closes its stream. */
void patch_view_close(PatchView *view);

/* Nonzero when the view is a whole patch for manifest: a PE image whose
   chain ends exactly at the image and holds every chunk the manifest names,
   with an intact seal when it is sealed. Otherwise 0, with what is wrong
   in why (capacity bytes). */
int patch_view_whole(const PatchView *view, const ManifestView *manifest, char *why, size_t capacity);

#endif
