// Parameter records of the pass-file set-up shaders: the save of a render's
// passes into a pass file and the merge of pass files.
#ifndef TQ_PASSNODES_TQMULTIPASSGEOMETRYSAMPLES_H
#define TQ_PASSNODES_TQMULTIPASSGEOMETRYSAMPLES_H

#include <cstddef>

#include "tqMultipassGeometry.h"

struct _tqMultipassGeometrySamplesWriteParams {
    miBoolean outputEnable;
    miTag outputFileName;
    miBoolean userFrameBuffersEnable;
    _tqMultipassBufferType8 fb[8];
    miBoolean motionEnable;
    miBoolean motionInterpolate;
    miBoolean normalsEnable;
    miBoolean normalsInterpolate;
    miBoolean tagEnable;
    miBoolean tagInterpolate;
};

struct _tqMultipassGeometrySamplesMergeParams {
    miTag outputFileName;
    miInteger i_inputFileNames;
    miInteger n_inputFileNames;
    miTag inputFileNames[1];
    miBoolean fbEnable[8];  // fb0Enable to fb7Enable
    miInteger reserved[8];  // never read; they keep the place of what follows
    miBoolean motionEnable;
    miBoolean normalsEnable;
};

static_assert(sizeof(_tqMultipassGeometrySamplesWriteParams) == 100, "samples write record");
static_assert(offsetof(_tqMultipassGeometrySamplesWriteParams, motionEnable) == 76, "samples write record");
static_assert(sizeof(_tqMultipassGeometrySamplesMergeParams) == 88, "samples merge record");
static_assert(offsetof(_tqMultipassGeometrySamplesMergeParams, fbEnable) == 16, "samples merge record");
static_assert(offsetof(_tqMultipassGeometrySamplesMergeParams, motionEnable) == 80, "samples merge record");

#endif
