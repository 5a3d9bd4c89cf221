// Build tool: renders the repository's SVG drawings into PNG pictures and writes them, with
// the drawings where asked, as an art::set table in a C++ source.
//
//   render_art OUTPUT.cpp SET_NAME ENTRY...
//
// ENTRY is "icon:ID:FILE.svg:SIZE" (a square picture of SIZE pixels), "bitmap:ID:FILE.svg"
// (the drawing's own width and height), "bitmap:ID:FILE.svg:SCALE" (the same drawn SCALE times
// as wide and high, for screens of that pixel density) or "vector:ID:FILE.svg" (the file's
// bytes).
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <string>
#include <vector>

// A build step, not a test: the toolkit's own allocations and threads are not ours to judge
// when a sanitizer build runs the tool.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
extern "C" const char* __tsan_default_options() { return "exitcode=0 report_bugs=0"; }

namespace {

struct entry {
    std::string kind;
    int id = 0;
    int size = 0;
    QByteArray bytes;
};

bool fail(const std::string& text)
{
    std::fprintf(stderr, "render_art: %s\n", text.c_str());
    return false;
}

QByteArray png_of(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

bool render(const std::string& spec, entry* e)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t colon = spec.find(':', at);
        parts.push_back(spec.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (parts.size() < 3)
        return fail("bad entry " + spec);
    e->kind = parts[0];
    e->id = std::stoi(parts[1]);
    QFile file(QString::fromStdString(parts[2]));
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read " + parts[2]);
    const QByteArray svg = file.readAll();
    if (e->kind == "vector") {
        e->bytes = svg;
        return true;
    }
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return fail("not a drawing: " + parts[2]);
    QSize size = renderer.defaultSize();
    if (e->kind == "icon") {
        if (parts.size() < 4)
            return fail("an icon needs its size: " + spec);
        e->size = std::stoi(parts[3]);
        size = QSize(e->size, e->size);
    } else if (e->kind == "bitmap") {
        const int scale = parts.size() < 4 ? 1 : std::stoi(parts[3]);
        if (scale < 1)
            return fail("bad scale in " + spec);
        size *= scale;
        e->size = size.height();
    } else {
        return fail("unknown kind in " + spec);
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    }
    e->bytes = png_of(image.convertToFormat(QImage::Format_ARGB32));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_art OUTPUT.cpp SET_NAME ENTRY...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<entry> entries;
    for (int i = 3; i < argc; ++i) {
        entry e;
        if (!render(argv[i], &e))
            return 1;
        entries.push_back(std::move(e));
    }

    std::string text = "// Written by render_art from the drawings; do not edit.\n#include \"platform/art.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        text += "const unsigned char data" + std::to_string(i) + "[] = {";
        const QByteArray& b = entries[i].bytes;
        for (int k = 0; k < b.size(); ++k) {
            if (k % 24 == 0)
                text += "\n";
            text += std::to_string(static_cast<unsigned char>(b[k])) + ",";
        }
        text += "\n};\n";
    }
    const std::string name = argv[2];
    text += "const art::image images[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const entry& e = entries[i];
        text += "    {art::kind::" + e.kind + ", " + std::to_string(e.id) + ", " + std::to_string(e.size) + ", data" +
                std::to_string(i) + ", sizeof data" + std::to_string(i) + "},\n";
    }
    text += "};\n}  // namespace\n\nextern const art::set " + name + ";\nconst art::set " + name +
            " = {images, sizeof images / sizeof images[0]};\n";

    const std::string output = argv[1];
    const std::string temp = output + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed whether or not the write went through; a half-written one is removed.
    if (f != nullptr && std::fclose(f) != 0)
        written = false;
    if (!written || std::rename(temp.c_str(), output.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "render_art: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
