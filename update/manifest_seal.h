#ifndef WYX_UPDATE_MANIFEST_SEAL_H
#define WYX_UPDATE_MANIFEST_SEAL_H

#include <stdint.h>

#include "payload/seal.h"
#include "payload/seal_check.h"
#include "update/manifest_view.h"

/* What ties a seal (payload/seal.h) to a manifest: the CRC that binds them,
   what the seal check must find for a manifest, and what a seal says about
   a target once the whole run is done. The payload layer knows no
   manifest; this is where the two meet. */

/* The CRC-32 that binds a seal to a manifest: its step counts, each file
   step's target and chunk, the file names with their terminators, when
   there are removal steps their count and each one's target, and when
   there are listed sources (update/manifest.h, OldSource) each one's step,
   file and chunk, and when there are kept files their count and each
   one. */
uint32_t seal_manifest_crc(const ManifestView *view);

/* What seal_check must find in a seal made for view: its entry counts and
   seal_manifest_crc. Computes the CRC: take it once and keep it. */
SealExpect seal_expect(const ManifestView *view);

/* The content target_index holds once the whole run is done: the new
   content of the last file step in run order that writes it. Returns 0
   when no step writes it. */
int seal_final_sum(const Seal *seal, const ManifestView *view, uint32_t target_index, SealSum *sum);

/* The old content source k of sources (update/manifest_view.h) must hold,
   as seal gives it. */
SealSum seal_source_sum(const Seal *seal, const StepSources *sources, uint32_t k);

/* The checks of file step step of view that seal gives (before_known 0):
   a difference step's before is its first source's content, its
   source_path null (update/target_check.h tells which source a run takes). */
void seal_step_check(const Seal *seal, const ManifestView *view, const RunStep *step, StepCheck *check);

#endif
