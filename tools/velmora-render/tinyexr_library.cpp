// tinyexr's implementation, in a file of its own so that its warnings stay out of ours. zlib
// (the system's) inflates and deflates; pieces of a file decode on threads of their own.
#define TINYEXR_IMPLEMENTATION
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 1
#include <zlib.h>

#include <tinyexr.h>
