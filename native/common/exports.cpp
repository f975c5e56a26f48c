// lumora_core.so is assembled from the codec concerns' static libraries; this unit only gives
// the shared library a source of its own.
#include "lumora_core.h"
