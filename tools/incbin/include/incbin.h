#define INCBIN
#include <cstddef>
extern int INCBIN_COUNT;
extern const char* INCBIN_PATH[];
extern size_t INCBIN_OFFSET[];
extern size_t INCBIN_SIZE[];
extern unsigned char INCBIN_CONTENT[];

// The built-in include table: INCBIN_COUNT files, each with its path ("shaders/common.glsl"),
// its byte offset in INCBIN_CONTENT and its byte size. The contents follow one another without
// separators or terminators. Written by the include-file generator (tools/incbin) at build time;
// read-only at run time, so any thread may use it.
