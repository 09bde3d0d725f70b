#include "picture_loader.h"

#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>

// The resources live in a static library: naming their initialiser here makes the linker
// keep them in every program that shows a picture. Must sit outside any namespace.
static void register_picture_resources() {
    Q_INIT_RESOURCE(pictures);
}

namespace quorvax {

QImage load_picture(const char* name) {
    static const bool registered = (register_picture_resources(), true);
    (void)registered;
    const QString path = QStringLiteral(":/assets/%1.xpm").arg(QString::fromUtf8(name));
    QImage image(path);
    if (image.isNull()) {
        std::fprintf(stderr, "quorvax: picture \"%s\" is missing from the program (%s)\n",
                     name, qPrintable(path));
        std::abort();
    }
    return image;
}

QImage picture_image(PictureId id) {
    const auto index = static_cast<std::size_t>(id);
    if (index >= picture_count) {
        std::fprintf(stderr, "quorvax: no picture has id %zu\n", index);
        std::abort();
    }
    static std::array<QImage, picture_count> cache;
    if (cache[index].isNull()) {
        cache[index] = load_picture(picture_name(id));
    }
    return cache[index];
}

}  // namespace quorvax
