#include "image/image_buffer.h"

namespace tarvex {

ImageStorage::ImageStorage() : m_storage(std::make_unique<uint8_t[]>(IMAGE_STORAGE_SIZE)) {
    m_image.data = m_storage.get();
    m_image.length = 0;
    m_image.loadAddress = 0;
    m_image.capacity = IMAGE_CAPACITY;
}

}  // namespace tarvex
