// The light-volume view: a light's volume in one flat colour per light type.
//   LIGHT_TYPE  1 sphere (and the point-light requests), 2 capsule, 3 cone, 4 area, 5 area screen
#define LIGHT_TYPE 1

#include "common.h"
#include "hlsl/debuglightbuffer.h"

#ifdef VERTEX
DECLARE_VERTEX_ATTR(vec3, aPosition, POSITION, 0)

void main()
{
    gl_Position = mubLightMvp * vec4(aPosition, 1.0);
}
#endif

#ifdef FRAGMENT
layout(location=0) out vec4 outColor;

void main()
{
#if LIGHT_TYPE == 1
    outColor = vec4(1.0, 0.0, 0.0, 1.0);
#elif LIGHT_TYPE == 2
    outColor = vec4(0.0, 1.0, 0.0, 1.0);
#elif LIGHT_TYPE == 3
    outColor = vec4(0.0, 0.0, 1.0, 1.0);
#elif LIGHT_TYPE == 4
    outColor = vec4(1.0, 1.0, 0.0, 1.0);
#else
    outColor = vec4(0.0, 1.0, 1.0, 1.0);
#endif
}
#endif
