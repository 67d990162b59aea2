/*
 * Registers an icon font bundled as a resource with the application font database and hands out
 * QIcons that each draw one of its glyphs. QtAwesome keeps the loaded family name and a map of
 * default options. icon() lays the caller's options over those defaults and gives them to a
 * GlyphIconEngine, which paints the glyph sized to whatever rectangle it is asked for.
 * initFontAwesome must succeed first, or icon() returns empty icons; getQtAwesome creates and
 * loads one shared object.
 */
#include "fields/iconfont.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>

Q_LOGGING_CATEGORY(lcIconFont, "kadrix.fields.iconfont")

// The resource lives in this static library; referencing its initialiser keeps the linker
// from dropping it and registers it before the first lookup.
static void initIconFontResource()
{
    Q_INIT_RESOURCE(kx_iconfont);
}

namespace {

const char kFontResource[] = ":/fonts/fontawesome-4.7.0.ttf";
// Glyphs fill most of the icon's box but keep a small margin, as toolbar icons expect.
constexpr qreal kGlyphScale = 0.9;

class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString fontName, uint codePoint, QVariantMap options)
        : m_fontName(std::move(fontName)), m_codePoint(codePoint), m_options(std::move(options))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_options.value(QStringLiteral("color")).value<QColor>();
        if (mode == QIcon::Disabled)
            color = m_options.value(QStringLiteral("color-disabled")).value<QColor>();
        QFont font(m_fontName);
        // A 16-pixel-high rect gives qRound(14.4) = 14 px; qMax keeps at least 1 px for empty
        // rects.
        font.setPixelSize(qMax(1, qRound(rect.height() * kGlyphScale)));
        painter->save();
        painter->setPen(color);
        painter->setFont(font);
        painter->drawText(rect, Qt::AlignCenter | Qt::AlignVCenter, QString::fromUcs4(&m_codePoint, 1));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // Filled first so only the glyph shows over a transparent background.
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(m_fontName, m_codePoint, m_options); }

private:
    QString m_fontName;
    uint m_codePoint;
    QVariantMap m_options;
};

} // namespace

QtAwesome::QtAwesome(QObject* parent)
    : QObject(parent)
{
    m_defaults.insert(QStringLiteral("color"), QColor(50, 50, 50));
    m_defaults.insert(QStringLiteral("color-disabled"), QColor(70, 70, 70, 60));
}

bool QtAwesome::initFontAwesome()
{
    // Repeated calls do not add the font to the database again.
    if (isLoaded())
        return true;
    initIconFontResource();
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontResource));
    // addApplicationFont returns -1 on failure; an empty family list counts as a failure too.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qCWarning(lcIconFont) << "Could not load the icon font" << kFontResource;
        return false;
    }
    m_fontName = families.first();
    return true;
}

QFont QtAwesome::font(int pixelSize) const
{
    QFont f(m_fontName);
    f.setPixelSize(pixelSize);
    return f;
}

void QtAwesome::setDefaultOption(const QString& name, const QVariant& value)
{
    m_defaults.insert(name, value);
}

QVariant QtAwesome::defaultOption(const QString& name) const
{
    return m_defaults.value(name);
}

QIcon QtAwesome::icon(int character, const QVariantMap& options)
{
    if (!isLoaded())
        return QIcon();
    // Caller options override defaults key by key: passing only "color" keeps the default
    // "color-disabled".
    QVariantMap merged = m_defaults;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    // The merged options are copied into the engine, so later setDefaultOption calls leave
    // existing icons unchanged.
    return QIcon(new GlyphIconEngine(m_fontName, uint(character), merged));
}

QtAwesome* getQtAwesome(QObject* parent)
{
    // QPointer reads null once the object is destroyed (say with its parent), so the next call
    // builds a new one.
    static QPointer<QtAwesome> instance;
    if (!instance) {
        instance = new QtAwesome(parent);
        // A failed load is only logged; the object is still returned and its icon() then gives
        // empty icons.
        instance->initFontAwesome();
    }
    return instance;
}
