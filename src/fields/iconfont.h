#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariantMap>

// The program's icon font: FontAwesome 4.7 glyphs drawn into icons by code point.
// Options understood by icon(): "color" (QColor of the glyph in normal use),
// "color-disabled" (the glyph of a disabled widget); missing keys fall back to defaults.
class QtAwesome : public QObject
{
    Q_OBJECT
public:
    explicit QtAwesome(QObject* parent = nullptr);

    // Loads ":/fonts/fontawesome-4.7.0.ttf" into the application's font database.
    // Returns false (and logs why) when the font cannot be loaded; icons are then empty.
    bool initFontAwesome();
    bool isLoaded() const { return !m_fontName.isEmpty(); }
    QString fontName() const { return m_fontName; }

    // A font of the icon family at the given pixel size.
    QFont font(int pixelSize) const;

    void setDefaultOption(const QString& name, const QVariant& value);
    QVariant defaultOption(const QString& name) const;

    // The glyph with the given code point, painted at any size the icon is asked for.
    Q_INVOKABLE QIcon icon(int character, const QVariantMap& options = QVariantMap());

private:
    QString m_fontName;
    QVariantMap m_defaults;
};

// The application's single icon-font object. Created (with `parent`) and loaded on the
// first call or after the previous object was destroyed; later calls ignore `parent`.
QtAwesome* getQtAwesome(QObject* parent = nullptr);
