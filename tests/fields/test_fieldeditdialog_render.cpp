/*
 * Builds a field list holding one field of each kind, three of them buttons with a glyph and
 * colour, and opens the edit dialog for it on a real display. For each icon button it finds the
 * matching push button by its text and checks that both the icon image and a grab of the button
 * hold enough pixels of the button's colour. It then checks that two icons differ and that a large
 * circle glyph is filled at its centre, and saves a grab of the whole dialog. The main window is
 * registered and the shared icon font is created with qApp before any field is built.
 */
#include "kxtest.h"

#include "fields/fieldeditdialog.h"
#include "fields/fieldtypes.h"
#include "fields/iconfont.h"
#include "fields/parentwidget.h"

#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {
// A pixel matches when its alpha is above 200 and each channel is within 59 of the wanted one, so
// pixels close to the colour count too: (200, 30, 10) against (220, 0, 0) differs by 20, 30 and 10
// and matches.
bool isColour(const QColor& c, const QColor& want)
{
    return c.alpha() > 200 && qAbs(c.red() - want.red()) < 60 && qAbs(c.green() - want.green()) < 60
        && qAbs(c.blue() - want.blue()) < 60;
}

// Tests every pixel once, row by row, so the cost is width times height; an empty image gives 0.
int countColour(const QImage& image, const QColor& want)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isColour(image.pixelColor(x, y), want) ? 1 : 0;
    return count;
}

// The icon data is a map with the glyph code under "name" and the colour under "color"; the button
// is created without a parent and handed to the list by the caller.
ButtonField* iconButton(const QString& label, int glyph, const QColor& colour)
{
    auto* button = new ButtonField(label);
    button->update_iconData({{QStringLiteral("name"), glyph}, {QStringLiteral("color"), colour}});
    return button;
}
} // namespace

// Runs under a real X server: the dialog of every field type, its button icons drawn from
// the icon font (glyphs, not the empty boxes of a missing font).
class TestFieldEditDialogRender : public QObject
{
    Q_OBJECT
private slots:
    void dialogRendersGlyphIcons()
    {
        QWidget mainWindow;
        mainWindow.resize(800, 600);
        // Registered before the dialog is created, so lookups that fall back to the main window
        // find one.
        setMainWindowWidget(&mainWindow);
        // The first call creates the shared font object with qApp as parent; later calls return
        // that same object.
        getQtAwesome(qApp);

        // The stack object is the list's parent, so the list is destroyed when the test returns.
        QObject owner;
        auto* list = new GenericFieldList(&owner);
        auto* header = new InfoTextField(QStringLiteral("Controls of the camera"));
        header->update_section(QStringLiteral("Controls"));
        list->append(header);
        const QColor red(220, 0, 0);
        const QColor blue(0, 0, 220);
        ButtonField* record = iconButton(QStringLiteral("Record"), 0xf111, red);   // circle
        ButtonField* stop = iconButton(QStringLiteral("Stop"), 0xf04d, blue);      // stop square
        ButtonField* power = iconButton(QStringLiteral("Power off"), 0xf011, red); // power
        for (GenericField* f : QList<GenericField*>{record, stop, power})
            f->update_section(QStringLiteral("Controls"));
        list->append(record);
        list->append(stop);
        list->append(power);

        auto* mode = new ComboBoxField(QStringLiteral("Mode"));
        mode->rows()->appendStringList({QStringLiteral("Video"), QStringLiteral("Photo")});
        mode->set_currentIndex(0);
        mode->update_section(QStringLiteral("Settings"));
        QOrderedVariantMap details;
        details.insert(QStringLiteral("command"), QStringLiteral("/gp/gpControl/command/mode"));
        mode->update_payload(details);
        list->append(mode);
        list->append(new CheckboxField(QStringLiteral("Auto connect on start"), true));
        auto* name = new TextInputField(QStringLiteral("Name"), QStringLiteral("My camera"));
        list->append(name);
        auto* password = new TextInputField(QStringLiteral("Wifi password"), QStringLiteral("secret"));
        password->set_isPassword(true);
        password->set_applyButtonText(QStringLiteral("Apply"));
        list->append(password);
        auto* notes = new TextInputField(QStringLiteral("Notes"), QStringLiteral("Some <b>notes</b>"));
        notes->setMultiline(true);
        list->append(notes);
        list->append(new IntInputField(QStringLiteral("Port"), 80));
        list->append(new DoubleInputField(QStringLiteral("Ratio"), 0.5));
        auto* wifi = new ComboboxButtonField(QStringLiteral("Wifi network"), QStringLiteral("Scan"));
        wifi->rows()->appendStringList({QStringLiteral("GP12345678")});
        wifi->set_currentIndex(0);
        list->append(wifi);
        list->append(new DateTimeField(QStringLiteral("Camera time"), QDateTime(QDate(2020, 5, 17), QTime(12, 0))));
        list->append(new HeaderFooterTextField(QStringLiteral("Status"), QStringLiteral("Connected")));
        list->append(new TimeField(QStringLiteral("Interval"), 300));
        list->append(new BusyIndicatorField(QStringLiteral("Busy")));
        list->append(new GenericField(QStringLiteral("Generic"), GenericField::FT_Generic));

        FieldEditDialog* dialog = createFieldEditDialog(QStringLiteral("Camera controls"), list, true, false, QSize(600, 700));
        // Waiting until the window is exposed means the grabs below show painted content.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        const QList<QPair<ButtonField*, QColor>> buttons{{record, red}, {stop, blue}, {power, red}};
        QList<QImage> glyphs;
        for (const auto& entry : buttons) {
            QPushButton* button = nullptr;
            // The dialog's button is found by its text equal to the field's label; if several
            // match, the last one found is kept.
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == entry.first->label())
                    button = b;
            QVERIFY(button);
            const QImage icon = button->icon().pixmap(button->iconSize()).toImage();
            // Requires more matching pixels than one row of the icon holds: a 16-pixel icon needs
            // at least 17.
            QVERIFY2(countColour(icon, entry.second) > icon.width(), qPrintable(entry.first->label()));
            glyphs << icon;
            // And the button on screen shows it.
            QVERIFY(countColour(button->grab().toImage(), entry.second) > 10);
        }
        QVERIFY(glyphs.at(0) != glyphs.at(2)); // different glyphs, not one placeholder box
        // The circle and the stop square are filled: their middle is in the glyph colour,
        // where an empty placeholder box would be hollow.
        const QImage big = getQtAwesome()->icon(0xf111, {{QStringLiteral("color"), red}}).pixmap(64, 64).toImage();
        QVERIFY(isColour(big.pixelColor(32, 32), red));

        // Saved where concurrent runs of the suite do not overwrite each other.
        QTemporaryDir dir;
        // The directory and the saved image are removed when dir goes out of scope.
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fields-dialog.png"));
        QVERIFY(dialog->grab().save(path));
        // A file of 1000 bytes or less fails the check.
        QVERIFY(QFileInfo(path).size() > 1000);
    }
};

KX_TEST_MAIN(TestFieldEditDialogRender)
#include "test_fieldeditdialog_render.moc"
