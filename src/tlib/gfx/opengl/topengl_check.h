// The OpenGL back end's error convention: after every GL call the error is read, and once an
// operation has seen one it skips its remaining GL calls (its CPU bookkeeping still happens).
//
//   GLenum err = GL_NO_ERROR;
//   GL_CHECKED(err, glBindTexture(GL_TEXTURE_2D, name));
//   GL_CHECKED(err, glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR));
//   return int(err);
#pragma once

#define GL_CHECKED(err, call)        \
    do {                             \
        if ((err) == GL_NO_ERROR) {  \
            call;                    \
            (err) = glGetError();    \
        }                            \
    } while (0)
