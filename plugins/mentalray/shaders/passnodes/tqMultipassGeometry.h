// Parameter records of the multipass geometry set-up shaders.
#ifndef TQ_PASSNODES_TQMULTIPASSGEOMETRY_H
#define TQ_PASSNODES_TQMULTIPASSGEOMETRY_H

#include <cstddef>

#include "mrshader.h"

// Depth, motion, normals and tag outputs: enable, file name, interpolation.
struct _tqMultipassStandardOutputs {
    // Four groups of three fields, one group each for depth, motion, normals and tag, each an
    // enable flag, a file-name tag and an interpolate flag; addStandardOutputs reads them group by
    // group.
    miBoolean depthEnable;
    miTag depthFileName;
    miBoolean depthInterpolate;
    miBoolean motionEnable;
    miTag motionFileName;
    miBoolean motionInterpolate;
    miBoolean normalsEnable;
    miTag normalsFileName;
    miBoolean normalsInterpolate;
    miBoolean tagEnable;
    miTag tagFileName;
    miBoolean tagInterpolate;
};

// The leading fields shared by both array records, so the v5 and v6 layouts match up to the end of
// outputs. Each array is an i_ start index, an n_ count and a one-element array; the set-up reads
// element k as fbEnable + i_fbEnable + k, so the declared length of one does not bound those
// reads.
#define TQ_MULTIPASS_ARRAY_FIELDS \
    miBoolean userFrameBuffersEnable; \
    miInteger i_fbEnable;             \
    miInteger n_fbEnable;             \
    miBoolean fbEnable[1];            \
    miInteger i_fbFileName;           \
    miInteger n_fbFileName;           \
    miTag fbFileName[1];              \
    miInteger i_fbType;               \
    miInteger n_fbType;               \
    miInteger fbType[1];              \
    _tqMultipassStandardOutputs outputs;

struct _tqMultipassGeometry_v5Params {
    TQ_MULTIPASS_ARRAY_FIELDS
};

// frame follows outputs, at offset 88, so every offset of the v5 record stays the same in v6.
struct _tqMultipassGeometry_v6Params {
    TQ_MULTIPASS_ARRAY_FIELDS
    miInteger frame;
};

// fbKEnable, fbKFileName, fbKType.
struct _tqMultipassBuffer8 {
    // One buffer's enable flag, file-name tag and type; fb[k] of the eight-buffer record holds
    // buffer k.
    miBoolean enable;
    miTag fileName;
    miInteger type;
};

struct _tqMultipassGeometry8_v5Params {
    miBoolean userFrameBuffersEnable;
    _tqMultipassBuffer8 fb[8];
    _tqMultipassStandardOutputs outputs;
};

// fbKEnable, fbKType of the one-file set-ups.
struct _tqMultipassBufferType8 {
    // These records have no per-buffer file name, since every buffer goes into the one output
    // file.
    miBoolean enable;
    miInteger type;
};

struct _tqMultipassGeometryExrWriteParams {
    miBoolean outputEnable;
    miTag outputFileName;
    miBoolean userFrameBuffersEnable;
    _tqMultipassBufferType8 fb[8];
};

// The assertions pin the records to 4-byte fields: 12 standard fields give 48 bytes, and 10
// leading ints plus 48 give 88 for v5, with fbType at 9 times 4 = 36. The eight-buffer record is 4
// + 8 times 12 + 48 = 148, and the EXR record is 12 + 8 times 8 = 76.
static_assert(sizeof(_tqMultipassStandardOutputs) == 48, "standard outputs");
static_assert(sizeof(_tqMultipassGeometry_v5Params) == 88, "multipass geometry record");
static_assert(offsetof(_tqMultipassGeometry_v5Params, fbType) == 36, "multipass geometry record");
static_assert(offsetof(_tqMultipassGeometry_v6Params, frame) == 88, "multipass geometry v6 record");
static_assert(sizeof(_tqMultipassGeometry8_v5Params) == 148, "multipass geometry 8 record");
static_assert(sizeof(_tqMultipassGeometryExrWriteParams) == 76, "EXR set-up record");

#endif
