#include "image/image_buffer.h"

#include <cstdlib>
#include <new>

namespace tarvex {

void ImageStorage::Free::operator()(uint8_t* p) const {
    std::free(p);
}

// calloc: the system hands out zeroed pages as they are first used, so the
// parts of the 2 MB that an image never reaches cost nothing.
ImageStorage::ImageStorage()
    : m_storage(static_cast<uint8_t*>(std::calloc(IMAGE_STORAGE_SIZE, 1))) {
    if (!m_storage) {
        throw std::bad_alloc();
    }
    m_image.data = m_storage.get();
    m_image.length = 0;
    m_image.loadAddress = 0;
    m_image.capacity = IMAGE_CAPACITY;
}

}  // namespace tarvex
