/*
 * Holds one aligned TF_BLOCK buffer from construction to destruction.
 */
#include "sdcard/image.h"

#include <cstdlib>
#include <new>

namespace Image {

// Keep TF_BLOCK a multiple of 4096, as aligned_alloc may otherwise fail.
Puffer::Puffer() : speicher(static_cast<char*>(std::aligned_alloc(4096, TF_BLOCK))) {
    if (!speicher) throw std::bad_alloc();
}

Puffer::~Puffer() {
    std::free(speicher);
}

} // namespace Image
