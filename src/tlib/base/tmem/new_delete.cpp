// Routes every form of operator new and delete to mimalloc. Linked into each executable
// once; the engine's own containers allocate through TAllocFunc and friends instead.
#if SKV_USE_MIMALLOC
#include <mimalloc-new-delete.h>
#endif
