/* Our declarations of the renderer's shader interface: the records and
 * functions that the shader libraries use. The renderer (or the stand-in
 * host) defines the functions; the libraries leave them undefined. Fields are
 * named by their role. */
#ifndef TQ_MRSHADER_H
#define TQ_MRSHADER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int miBoolean;
typedef int miInteger;
typedef unsigned int miUint;
typedef float miScalar;
typedef unsigned int miTag;
typedef unsigned char miUchar;
typedef unsigned short miUshort;
typedef short miSshort;

#define miFALSE 0
#define miTRUE 1
#define miNULLTAG 0

typedef struct miColor {
    float r, g, b, a;
} miColor;

typedef struct miVector {
    float x, y, z;
} miVector;

/* Row vectors: p' = p * M, translation in elements 12, 13 and 14. */
typedef float miMatrix[16];

/* Ray types. */
enum {
    rayTypeEye = 0,
    rayTypeReflect = 2,
    rayTypeLight = 4,
    rayTypeShadow = 5,
    rayTypeDisplace = 16
};

/* Database record types. */
enum {
    dbTypeString = 1,
    dbTypeLight = 4,
    dbTypeInstance = 10
};

/* Parameter value types of scene construction. */
enum {
    paramTypeBoolean = 0,
    paramTypeInteger = 1,
    paramTypeScalar = 2,
    paramTypeString = 3,
    paramTypeColor = 4,
    paramTypeVector = 5,
    paramTypeTag = 6
};

/* Output type masks: bit k for frame-buffer type code k (0 to 22), bit 32 + k
 * for user frame buffer k (0 to 31). The interpolation mask has the same bits,
 * set for the types written with "+". */
typedef unsigned long long miOutputMask;

/* mi_query codes. */
enum {
    queryUserPointer = 51
};

typedef struct miCamera {
    miInteger xResolution;
    miInteger yResolution;
    miTag lensList;
    miTag outputList;
    miTag passList;
} miCamera;

typedef struct miOptions {
    char scanlineMode;
    miUchar shadowMode;
} miOptions;

typedef struct miInstance {
    miMatrix globalToLocal;
    miMatrix localToGlobal;
    miTag item;
    miTag parentTag;
} miInstance;

typedef struct miLight {
    miInteger lightType;
    miInteger areaType;
    miTag areaObject;
    miSshort samplesU;
    miSshort samplesV;
    miVector origin;           /* position (point, spot, area centre or corner) */
    miVector direction;        /* direction and spot axis; normal of a disc */
    miVector areaEdgeU;        /* rectangle edges; a cylinder's axis in areaEdgeU */
    miVector areaEdgeV;
    float areaRadius;          /* disc, sphere and cylinder */
    miTag shader;              /* the light's shader instance */
} miLight;

typedef struct miState miState;

struct miState {
    miCamera *camera;
    miTag cameraInstance;
    miOptions *options;
    float rasterX;
    float rasterY;
    miInteger rayType;
    miUchar normalInverted;
    miInteger reflectionLevel;
    miInteger refractionLevel;
    miVector rayOrigin;
    miVector rayDirection;
    double rayLength;
    float sampleTime;
    miUint objectLabel;
    miTag instanceTag;
    miVector point;
    miVector normal;
    miVector geometricNormal;
    miVector motion;
    float dotND;
    miVector *textureCoords;   /* one entry per texture space */
    miInteger textureCount;    /* number of entries in textureCoords */
    miUshort callCount;
    miState *parent;           /* the state this one was derived from, or null */
    void *shader;              /* the renderer's current shader instance (opaque) */
    void *renderer;            /* renderer-private per-sample data (opaque) */
};

/* Parameter evaluation: the address of the parameter's value for this call. */
void *mi_phen_eval(miState *state, void *parameter);
#define mi_eval(state, p) mi_phen_eval((state), (void *)(p))
#define mi_eval_boolean(p) ((miBoolean *)mi_eval(state, p))
#define mi_eval_integer(p) ((miInteger *)mi_eval(state, p))
#define mi_eval_scalar(p) ((miScalar *)mi_eval(state, p))
#define mi_eval_vector(p) ((miVector *)mi_eval(state, p))
#define mi_eval_color(p) ((miColor *)mi_eval(state, p))
#define mi_eval_tag(p) ((miTag *)mi_eval(state, p))

miBoolean mi_query(int code, miState *state, miTag tag, void *result);

void *mi_mem_int_allocate(const char *file, int line, size_t size);
void mi_mem_int_release(const char *file, int line, void *block);
char *mi_mem_int_strdup(const char *file, int line, const char *text);

void mi_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mi_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mi_fatal(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

void *mi_db_access(miTag tag);
void mi_db_unpin(miTag tag);
int mi_db_type(miTag tag);
const char *mi_api_tag_lookup(miTag tag);

void mi_opacity_set(miState *state, miColor *opacity);

miBoolean mi_trace_eye(miColor *result, miState *state, miVector *origin, miVector *direction);
void mi_vector_transform(miVector *result, const miVector *vector, const miMatrix matrix);
void mi_vector_to_world(miState *state, miVector *result, const miVector *vector);
void mi_matrix_ident(miMatrix matrix);
miBoolean mi_lookup_color_texture(miColor *result, miState *state, miTag texture, miVector *coords);

/* Lights and shadows. */
miBoolean mi_sample_light(miColor *color, miVector *direction, miScalar *dot_nl, miState *state, miTag light,
                          miInteger *samples);
miBoolean mi_trace_shadow(miColor *filter, miState *state);
miBoolean mi_inclusive_lightlist(miInteger *count, miTag **lights, miState *state);
miBoolean mi_exclusive_lightlist(miInteger *count, miTag **lights, miState *state);
miBoolean mi_compute_irradiance(miColor *result, miState *state);
void mi_flush_cache(miState *state);

/* Scene editing, at scene initialisation only. */
void *mi_scene_edit(miTag tag);
void mi_scene_edit_end(miTag tag);

/* Scene construction, only from the init of a shader instance. Every string
 * handed over is renderer memory (mi_mem_int_strdup), which the renderer takes
 * over. */
miBoolean mi_api_function_call(char *name);
miBoolean mi_api_parameter_name(char *name);
miBoolean mi_api_parameter_value(int type, void *value, int *nullValue, int *size);
miBoolean mi_api_parameter_push(miBoolean isArray);
miBoolean mi_api_parameter_pop(void);
miBoolean mi_api_new_array_element(void);
miTag mi_api_function_call_end(miTag replaced);
miTag mi_api_function_append(miTag list, miTag function);
miBoolean mi_api_framebuffer(miOptions *options, int index, char *type);
miBoolean mi_api_output_type_identify(miOutputMask *types, miOutputMask *interpolation, char *list);
miTag mi_api_output_file_def(miOutputMask types, miOutputMask interpolation, char *format, char *file);

/* Pass files: a save definition makes the render write the buffers its masks
 * name into a pass file; a merge definition reads input pass files and calls
 * the merge function for every sample (mi_renderpass_access). The inputs are
 * a data list of file names (type dlistTypePointer), which the renderer takes
 * over with the definition; `reserved` is 0. */
typedef struct miDlist miDlist;
enum {
    dlistTypePointer = 5
};
miDlist *mi_api_dlist_create(int type);
miBoolean mi_api_dlist_add(miDlist *list, void *element);
miTag mi_api_pass_save_def(miOutputMask types, miOutputMask interpolation, int reserved, char *file);
miTag mi_api_pass_merge_def(miOutputMask types, miOutputMask interpolation, int reserved, miDlist *inputs,
                            char *output, miTag function);

/* Pass data of a merge render's sample: pass 0 and up are the inputs,
 * passOutput the result; buffers colour (miColor), depth (float), normal and
 * motion (miVector), user buffer k at passBufferUser + k (miColor). Null where
 * the pass or buffer does not exist. */
enum {
    passOutput = -1,
    passBufferColor = 0,
    passBufferDepth = 1,
    passBufferNormal = 2,
    passBufferMotion = 3,
    passBufferUser = 12
};
void *mi_renderpass_access(miState *state, int pass, int buffer);

/* Frame buffers and per-sample shader state. */
miBoolean mi_fb_put(miState *state, int buffer, void *data);
miBoolean mi_shaderstate_set(miState *state, const char *key, void *value, int size, int lifetime);
void *mi_shaderstate_get(miState *state, const char *key, int *size);

#ifdef __cplusplus
}
#endif

#endif
