// Artwork for tests: images as the PNG bytes a track's artwork field holds. Needs Qt's Gui module.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace ryvo::test {

inline QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A `width` × `height` image of one colour, as PNG bytes.
inline QByteArray png(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return pngBytes(image);
}

} // namespace ryvo::test
