#ifndef TQC_NOISE_H
#define TQC_NOISE_H

#include "tqc/api.h"
#include "tqc/types.h"

// Improved gradient noise in 3D and 4D, cellular noise and octave sums. The
// gradient and neighbour tables are zero until a client calls init_noise
// once, before any use of the noise (every gradient noise value is 0 until
// then); afterwards the functions only read the tables and may run on any
// number of threads.
namespace TQCNoise {

TQC_API extern int permutationTable[256];
TQC_API extern TQC::dVector gradientTable[16];
TQC_API extern TQC::dColor gradientTable4[32];
TQC_API extern TQC::dVector neighborTable[27];

TQC_API TQC::dVector fade(TQC::dVector t);
TQC_API TQC::dColor fade(TQC::dColor t);
TQC_API TQC::dScalar lerp(TQC::dScalar a, TQC::dScalar b, TQC::dScalar t);
TQC_API TQC::dVector lerp(TQC::dVector a, TQC::dVector b, TQC::dScalar t);
TQC_API TQC::dScalar dot(TQC::dVector a, TQC::dVector b);
TQC_API TQC::dScalar dot(TQC::dColor a, TQC::dColor b);
TQC_API TQC::dScalar length(TQC::dVector v);
TQC_API TQC::dScalar distance(TQC::dVector a, TQC::dVector b);
TQC_API TQC::dVector vfloor(TQC::dVector v);
TQC_API TQC::dColor vfloor(TQC::dColor v);
TQC_API TQC::dVector fmod(TQC::dVector a, TQC::dVector b);
TQC_API TQC::dColor fmod(TQC::dColor a, TQC::dColor b);
TQC_API TQC::dScalar fmod(TQC::dScalar a, TQC::dScalar b);

TQC_API TQC::dScalar perm(TQC::dScalar x);
TQC_API TQC::dScalar grad(TQC::dScalar x, TQC::dVector p);
TQC_API TQC::dScalar grad(TQC::dScalar x, TQC::dColor p);
TQC_API TQC::dScalar inoise(TQC::dVector p);
TQC_API TQC::dScalar inoise(TQC::dColor p);
TQC_API TQC::dScalar cellnoise(TQC::dVector p);
TQC_API TQC::dVector cellular(TQC::dVector p, TQC::dScalar jitter);
TQC_API TQC::dScalar octaves(TQC::dVector p, int octaveCount, TQC::dScalar lacunarity, TQC::dScalar gain,
                             TQC::dScalar frequency, TQC::dScalar amplitude);
TQC_API TQC::dScalar octaves_abs(TQC::dVector p, int octaveCount, TQC::dScalar lacunarity, TQC::dScalar gain,
                                 TQC::dScalar frequency, TQC::dScalar amplitude);

TQC_API void init_g();
TQC_API void init_g4();
TQC_API void init_neighbor();
TQC_API void init_noise();

}  // namespace TQCNoise

#endif
