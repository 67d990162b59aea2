// Draws the application icon: the scalable SVG and the PNG sizes of the icon theme, from the
// one set of shapes below, so that every size shows the same picture.
//   kx_make_icon <output folder> <size>...
// writes <folder>/kadrix.svg and <folder>/kadrix-<size>.png.
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr double kViewBox = 64.0;

// A camera seen from the front: body with its viewfinder bump, the lens and a record light.
struct Shape {
    enum Kind { Rect, Circle } kind;
    double x, y, w, h, radius; // a circle uses x, y as centre and radius only
    const char* color;
};

const Shape kShapes[] = {
    {Shape::Rect, 13, 9, 16, 10, 2.5, "#1f4e8c"},
    {Shape::Rect, 5, 15, 54, 40, 8, "#2b6cb0"},
    {Shape::Circle, 32, 35, 0, 0, 14, "#e8eef7"},
    {Shape::Circle, 32, 35, 0, 0, 9, "#1b1f24"},
    {Shape::Circle, 29, 32, 0, 0, 2.5, "#8fb3e0"},
    {Shape::Circle, 50, 23, 0, 0, 3.5, "#e53935"},
};

QString svg()
{
    QString text;
    QTextStream out(&text);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
    for (const Shape& s : kShapes) {
        if (s.kind == Shape::Rect)
            out << "  <rect x=\"" << s.x << "\" y=\"" << s.y << "\" width=\"" << s.w << "\" height=\"" << s.h
                << "\" rx=\"" << s.radius << "\" fill=\"" << s.color << "\"/>\n";
        else
            out << "  <circle cx=\"" << s.x << "\" cy=\"" << s.y << "\" r=\"" << s.radius << "\" fill=\"" << s.color
                << "\"/>\n";
    }
    out << "</svg>\n";
    return text;
}

QImage png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kViewBox, size / kViewBox);
    painter.setPen(Qt::NoPen);
    for (const Shape& s : kShapes) {
        painter.setBrush(QColor(s.color));
        if (s.kind == Shape::Rect)
            painter.drawRoundedRect(QRectF(s.x, s.y, s.w, s.h), s.radius, s.radius);
        else
            painter.drawEllipse(QPointF(s.x, s.y), s.radius, s.radius);
    }
    return image;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: kx_make_icon <output folder> <size>...\n");
        return 2;
    }
    const QString folder = args.at(1);
    if (!write(folder + "/kadrix.svg", svg().toUtf8())) {
        std::fprintf(stderr, "kx_make_icon: cannot write %s/kadrix.svg\n", qPrintable(folder));
        return 1;
    }
    for (int i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        const QString path = QStringLiteral("%1/kadrix-%2.png").arg(folder).arg(size);
        if (!ok || size <= 0 || !png(size).save(path, "PNG")) {
            std::fprintf(stderr, "kx_make_icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
