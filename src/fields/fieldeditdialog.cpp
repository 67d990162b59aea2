/*
 * Builds a scrollable form from a GenericFieldList: one grid row per field with a label, an editor
 * and an optional payload button, plus a header whenever the section changes. Each editor is bound
 * both ways: field changes update the widget, and user edits are written back only while the list
 * lives. Accepting emits the list's save and rejecting its cancel; the dialog then closes, gives
 * focus back and deletes itself. It also closes when the list finishes editing or is destroyed,
 * and it rejects when the list becomes empty.
 */
#include "fields/fieldeditdialog.h"

#include "fields/comboboxwithbuttonwidget.h"
#include "fields/commandinfodialog.h"
#include "fields/datetimewidget.h"
#include "fields/fieldtypes.h"
#include "fields/iconfont.h"
#include "fields/parentwidget.h"
#include "fields/textinputwithbuttonwidget.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

Q_LOGGING_CATEGORY(lcFieldDialog, "kadrix.fields.dialog")

namespace {

constexpr int kColumnLabel = 0;
constexpr int kColumnEditor = 1;
constexpr int kColumnDetails = 2;
// Section headers span all three columns.
constexpr int kColumnCount = 3;
// Labels stay readable beside wide editors without pushing them out of the window.
constexpr int kLabelMinWidth = 100;
constexpr int kLabelMaxWidth = 200;
// The "+" button is a small marker beside the editor, not a full-width button.
constexpr int kDetailsButtonMaxWidth = 40;
// Keeps the rows at the top when the window is taller than its content.
constexpr int kSpacerSize = 10;
// The weight sectionFont gives to section headers.
constexpr int kBoldWeight = 75;

// Shows and enables `widget` as the field says, now and later.
void followState(GenericField* field, QWidget* widget)
{
    // Visibility is forced only to hidden. A visible field leaves the widget's own visibility
    // alone until visibleChanged arrives.
    widget->setEnabled(field->enabled());
    if (!field->visible())
        widget->setVisible(false);
    QObject::connect(field, &GenericField::enabledChanged, widget, &QWidget::setEnabled);
    QObject::connect(field, &GenericField::visibleChanged, widget, &QWidget::setVisible);
}

// Writes back into a field only while its list is alive: a list being destroyed still has
// its fields, but its own parts are gone and a change report must not reach it.
template <class Field, class Fn>
void writeBack(Field* field, const QPointer<GenericFieldList>& list, Fn&& apply)
{
    // A destroyed list reads null through the guarded pointer, so the write is dropped.
    if (!list)
        return;
    apply(field);
}

// Binds a combo box to its field both ways. The field's index is the truth: when the rows
// change under an open dialog (a camera clearing and refilling its mode list), the combo box
// moves by itself (to -1 on clear, to 0 on the first new row); that is no choice of the
// user, so it is not written back, and the combo box is set to the field's index again.
void bindComboBox(QComboBox* combo, ComboBoxField* field, const QPointer<GenericFieldList>& list)
{
    // Without a rows model the combo box keeps its default model, and the row-change guard below
    // is never installed.
    if (field->rows())
        combo->setModel(field->rows());
    combo->setCurrentIndex(field->currentIndex());
    // Shared, because the lambdas that read and set the flag outlive this function.
    auto rowsChanging = std::make_shared<bool>(false);
    QObject::connect(field, &ComboBoxField::currentIndexChanged, combo, &QComboBox::setCurrentIndex);
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), field,
                     [field, list, rowsChanging](int index) {
                         // Example: the list is cleared. The flag is set, the combo box drops to
                         // -1 unseen, and then end puts it back to the field's index.
                         if (!*rowsChanging)
                             writeBack(field, list, [index](ComboBoxField* t) { t->set_currentIndex(index); });
                     });
    QAbstractItemModel* model = field->rows();
    if (!model)
        return;
    // Connected after setModel, so these run after the combo box's own reactions.
    auto begin = [rowsChanging] { *rowsChanging = true; };
    auto end = [combo, field, rowsChanging] {
        // Set while the flag is still raised, so this move of our own is not written back either.
        combo->setCurrentIndex(field->currentIndex());
        *rowsChanging = false;
    };
    // Each "about to" signal raises the flag, and its matching completion signal lowers it.
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, combo, begin);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, combo, begin);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, combo, begin);
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, combo, begin);
    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, combo, begin);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, combo, end);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, combo, end);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, combo, end);
    QObject::connect(model, &QAbstractItemModel::modelReset, combo, end);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, combo, end);
}

// Initial values only. Echo mode is set once, so later changes to isPassword are not followed.
void applyLineEditSettings(QLineEdit* edit, TextInputField* field)
{
    edit->setPlaceholderText(field->placeholder());
    edit->setText(field->text());
    if (field->isPassword())
        edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(field->readonly());
}

// Field-to-editor direction only; callers add the write-back that suits their editor.
void bindLineEditFromField(QLineEdit* edit, TextInputField* field)
{
    // Writing the text it already shows would only move the cursor to the end.
    QObject::connect(field, &TextInputField::textChanged, edit, [edit](const QString& text) {
        if (edit->text() != text)
            edit->setText(text);
    });
    QObject::connect(field, &GenericField::readonlyChanged, edit, &QLineEdit::setReadOnly);
}

// A wheel turned over a form scrolls it: a choice or number changes only once the user has
// clicked or tabbed into its editor, because every change is sent to the camera at once.
class WheelOnlyWhenFocused : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // An editor that has focus handles the wheel normally.
            if (widget && !widget->hasFocus()) {
                // Ignored, so that it travels on to the scroll area.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Covers only the combo boxes and spin boxes that already exist under content. One filter is
// shared by all of them and owned by filterParent.
void takeWheelOnlyWhenFocused(QWidget* content, QObject* filterParent)
{
    auto* filter = new WheelOnlyWhenFocused(filterParent);
    QList<QWidget*> editors;
    for (QComboBox* combo : content->findChildren<QComboBox*>())
        editors << combo;
    for (QAbstractSpinBox* spin : content->findChildren<QAbstractSpinBox*>())
        editors << spin;
    for (QWidget* editor : editors) {
        // Not Qt::WheelFocus: the wheel alone must not make an editor take it.
        editor->setFocusPolicy(Qt::StrongFocus);
        editor->installEventFilter(filter);
    }
}

// Example: a 9 pt font becomes bold 18 pt. A font sized in pixels doubles its pixel size instead,
// and one with neither size set only turns bold.
QFont sectionFont(const QFont& base)
{
    QFont font = base;
    font.setWeight(kBoldWeight);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 2);
    else if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() * 2);
    return font;
}

} // namespace

FieldEditDialog::FieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable, bool modal,
                                 const QSize& dialogSize, QWidget* parent)
    : QDialog(parent)
    , m_fields(fields)
{
    // A negative width or height means fit to content: the dialog starts at the default size and
    // adjusts after it is built.
    const bool fitToContent = dialogSize.width() < 0 || dialogSize.height() < 0;
    resize(fitToContent ? QSize(kDefaultWidth, kDefaultHeight) : dialogSize);
    setWindowTitle(title);
    setModal(modal);

    auto* layout = new QVBoxLayout(this);
    auto* scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    // The content widget has no parent until the scroll area takes it.
    auto* content = new QWidget();
    auto* grid = new QGridLayout(content);

    buildRows(content, grid);
    // Runs after buildRows, because it looks only at editors that already exist.
    takeWheelOnlyWhenFocused(content, this);

    scrollArea->setWidget(content);
    layout->addWidget(scrollArea);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setOrientation(Qt::Horizontal);
    // A dialog that cannot be cancelled offers Ok alone.
    buttons->setStandardButtons(cancelable ? (QDialogButtonBox::Ok | QDialogButtonBox::Cancel) : QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    wireOutcome();

    // Runs last, once the rows and buttons exist to size from.
    if (fitToContent)
        adjustSize();
}

FieldEditDialog::~FieldEditDialog() = default;

void FieldEditDialog::buildRows(QWidget* content, QGridLayout* grid)
{
    int row = 0;
    QString currentSection;
    // A copy: owners may change the list while the rows are built.
    const QList<GenericField*> fields = m_fields ? m_fields->items() : QList<GenericField*>();
    for (GenericField* field : fields) {
        if (!field)
            continue;
        const GenericField::FieldType type = field->fieldType();

        // Example: sections Video, Video, Audio give two headers. An empty section adds no header,
        // and a later return to Video after Audio adds a new one.
        if (!field->section().isEmpty() && field->section() != currentSection) {
            currentSection = field->section();
            auto* header = new QLabel(currentSection, content);
            header->setFont(sectionFont(header->font()));
            grid->addWidget(header, row, kColumnLabel, 1, kColumnCount);
            ++row;
        }

        // These types show their label on the widget itself.
        const bool labelOnWidget = type == GenericField::FT_InfoText || type == GenericField::FT_Checkbox
            || type == GenericField::FT_Button;
        if (!field->label().isEmpty() && !labelOnWidget) {
            auto* label = new QLabel(field->label() + QLatin1Char(':'), content);
            label->setMinimumWidth(kLabelMinWidth);
            label->setMaximumWidth(kLabelMaxWidth);
            label->setWordWrap(true);
            followState(field, label);
            connect(field, &GenericField::labelChanged, label, &QLabel::setText);
            // Generic fields get no editor, so their label takes the editor column.
            grid->addWidget(label, row, type == GenericField::FT_Generic ? kColumnEditor : kColumnLabel, 1, 1);
        }

        // A null editor leaves the row with its label alone.
        if (QWidget* editor = createEditor(field, content)) {
            QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            policy.setHorizontalStretch(0);
            policy.setVerticalStretch(0);
            // Keeps the editor's own height-for-width behaviour under the new policy.
            policy.setHeightForWidth(editor->sizePolicy().hasHeightForWidth());
            editor->setSizePolicy(policy);
            followState(field, editor);
            grid->addWidget(editor, row, kColumnEditor, 1, 1);

            if (!field->payload().isEmpty()) {
                auto* details = new QPushButton(QStringLiteral("+"), content);
                details->setMaximumWidth(kDetailsButtonMaxWidth);
                followState(field, details);
                // Tied to the field: a click after the field is gone reaches nothing.
                connect(details, &QPushButton::clicked, field, [field]() {
                    auto* info = new CommandInfoDialog(findParentWidget(nullptr));
                    info->setCommandInfo(field->payload());
                    info->setModal(false);
                    connect(field, &QObject::destroyed, info, &QObject::deleteLater);
                    info->show();
                });
                grid->addWidget(details, row, kColumnDetails, 1, 1);
            }
        }
        // The row advances for every non-null field, even one that added no widget.
        ++row;
    }
    // Goes in the row after the last field and expands vertically, which keeps the rows at the
    // top.
    grid->addItem(new QSpacerItem(kSpacerSize, kSpacerSize, QSizePolicy::Minimum, QSizePolicy::Expanding), row,
                  kColumnDetails);
}

QWidget* FieldEditDialog::createEditor(GenericField* field, QWidget* content)
{
    // The guarded copy is captured by every write-back lambda below.
    const QPointer<GenericFieldList> list = m_fields;
    // Every editor gets its initial values before its bindings, so building the dialog
    // writes nothing back into the fields.
    switch (field->fieldType()) {
    case GenericField::FT_InfoText: {
        auto* label = new QLabel(field->label(), content);
        label->setWordWrap(true);
        connect(field, &GenericField::labelChanged, label, &QLabel::setText);
        return label;
    }
    case GenericField::FT_Checkbox: {
        auto* f = qobject_cast<CheckboxField*>(field);
        // A failed cast breaks to the warning after the switch.
        if (!f)
            break;
        auto* box = new QCheckBox(f->label(), content);
        box->setChecked(f->checked());
        connect(f, &CheckboxField::checkedChanged, box, &QCheckBox::setChecked);
        connect(f, &GenericField::labelChanged, box, &QCheckBox::setText);
        connect(box, &QCheckBox::toggled, f, [f, box, list]() {
            writeBack(f, list, [box](CheckboxField* t) { t->set_checked(box->isChecked()); });
        });
        return box;
    }
    case GenericField::FT_TextInput: {
        auto* f = qobject_cast<TextInputField*>(field);
        if (!f)
            break;
        // An empty button text gives a plain line edit that writes back on editingFinished.
        // Otherwise the combined widget writes back on its own textChanged signal.
        if (f->applyButtonText().isEmpty()) {
            auto* edit = new QLineEdit(content);
            applyLineEditSettings(edit, f);
            bindLineEditFromField(edit, f);
            connect(edit, &QLineEdit::editingFinished, f, [f, edit, list]() {
                writeBack(f, list, [edit](TextInputField* t) { t->set_text(edit->text()); });
            });
            return edit;
        }
        auto* widget = new TextInputWithButtonWidget(content);
        widget->setButtonText(f->applyButtonText());
        applyLineEditSettings(widget->lineEdit(), f);
        bindLineEditFromField(widget->lineEdit(), f);
        connect(widget, &TextInputWithButtonWidget::textChanged, f, [f, widget, list](const QString& text) {
            writeBack(f, list, [&text](TextInputField* t) { t->set_text(text); });
        });
        return widget;
    }
    case GenericField::FT_TextArea: {
        auto* f = qobject_cast<TextInputField*>(field);
        if (!f)
            break;
        auto* edit = new QTextEdit(content);
        edit->setPlaceholderText(f->placeholder());
        edit->setText(f->text());
        edit->setReadOnly(f->readonly());
        // The field receives the editor's own HTML; echoing that back would reset the
        // document and move the cursor on every key.
        connect(f, &TextInputField::textChanged, edit, [edit](const QString& text) {
            // The field holds HTML, so it is compared with toHtml() and not with the plain text.
            if (edit->toHtml() != text)
                edit->setText(text);
        });
        connect(f, &GenericField::readonlyChanged, edit, &QTextEdit::setReadOnly);
        // Every keystroke writes the whole document back as HTML.
        connect(edit, &QTextEdit::textChanged, f, [f, edit, list]() {
            writeBack(f, list, [edit](TextInputField* t) { t->set_text(edit->toHtml()); });
        });
        return edit;
    }
    case GenericField::FT_IntInput: {
        auto* f = qobject_cast<IntInputField*>(field);
        if (!f)
            break;
        auto* spin = new QSpinBox(content);
        // Range before value: QSpinBox defaults to 0..99, so a value of 150 set first would be
        // clamped to 99.
        spin->setMinimum(f->minimum());
        spin->setMaximum(f->maximum());
        spin->setValue(f->value());
        spin->setSuffix(f->appendix());
        spin->setSingleStep(f->stepSize());
        connect(f, &IntInputField::valueChanged, spin, &QSpinBox::setValue);
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), f, [f, spin, list](int value) {
            writeBack(f, list, [value](IntInputField* t) { t->set_value(value); });
        });
        return spin;
    }
    case GenericField::FT_ComboBox: {
        auto* f = qobject_cast<ComboBoxField*>(field);
        if (!f)
            break;
        auto* combo = new QComboBox(content);
        bindComboBox(combo, f, list);
        return combo;
    }
    case GenericField::FT_ComboBoxButton: {
        auto* f = qobject_cast<ComboboxButtonField*>(field);
        if (!f)
            break;
        auto* widget = new ComboBoxWithButtonWidget(content);
        widget->setButtonText(f->buttonText());
        QComboBox* combo = widget->comboBox();
        bindComboBox(combo, f, list);
        connect(f, &ComboboxButtonField::buttonTextChanged, widget, &ComboBoxWithButtonWidget::setButtonText);
        connect(widget, &ComboBoxWithButtonWidget::buttonPressed, f, &ComboboxButtonField::buttonClicked);
        return widget;
    }
    case GenericField::FT_Button: {
        auto* f = qobject_cast<ButtonField*>(field);
        if (!f)
            break;
        auto* button = new QPushButton(f->label(), content);
        const QVariantMap iconData = f->iconData();
        if (!iconData.isEmpty()) {
            QVariantMap options;
            // Only a color is passed on as an option. The glyph comes from the name entry, read as
            // an int.
            if (iconData.contains(QStringLiteral("color")))
                options.insert(QStringLiteral("color"), iconData.value(QStringLiteral("color")));
            // Without an icon source the button keeps its text only.
            if (QtAwesome* awesome = getQtAwesome(nullptr))
                button->setIcon(awesome->icon(iconData.value(QStringLiteral("name")).toInt(), options));
        }
        connect(f, &GenericField::labelChanged, button, &QPushButton::setText);
        // The button's click is forwarded as the field's own clicked signal.
        connect(button, &QPushButton::clicked, f, &ButtonField::clicked);
        return button;
    }
    case GenericField::FT_DateTime: {
        auto* f = qobject_cast<DateTimeField*>(field);
        if (!f)
            break;
        auto* widget = new DateTimeWidget(content);
        widget->set_dateTime(f->dateTime());
        connect(f, &DateTimeField::dateTimeChanged, widget, &DateTimeWidget::set_dateTime);
        connect(widget, &DateTimeWidget::dateTimeChanged, f, [f, widget, list](const QDateTime& value) {
            writeBack(f, list, [&value](DateTimeField* t) { t->set_dateTime(value); });
        });
        return widget;
    }
    case GenericField::FT_HeaderFooterText: {
        auto* f = qobject_cast<HeaderFooterTextField*>(field);
        if (!f)
            break;
        // Only the footer text is shown.
        auto* label = new QLabel(f->footer(), content);
        label->setWordWrap(true);
        connect(f, &HeaderFooterTextField::footerChanged, label, &QLabel::setText);
        return label;
    }
    case GenericField::FT_Generic:
    case GenericField::FT_DoubleInput:
    case GenericField::FT_Time:
    case GenericField::FT_BusyIndicator:
        // These types have no editor here; the row shows just its label.
        return nullptr;
    }
    // Reached after a failed cast, or for a type value that no case lists.
    qCWarning(lcFieldDialog) << "Field" << field->label() << "of type" << field->fieldType()
                             << "is not of the matching class; shown without an editor";
    return nullptr;
}

void FieldEditDialog::wireOutcome()
{
    connect(this, &QDialog::accepted, this, [this]() {
        if (m_fields)
            emit m_fields->save();
    });
    connect(this, &QDialog::rejected, this, &FieldEditDialog::forwardCancel);
    // Runs on every finish. The dialog gives focus back to the widget found for the list and is
    // deleted later.
    connect(this, &QDialog::finished, this, [this](int) {
        close();
        if (QWidget* focusTarget = findParentWidget(m_fields.data()))
            focusTarget->setFocus(Qt::OtherFocusReason);
        deleteLater();
    });
    // Without a list, only the buttons can end the dialog.
    if (!m_fields)
        return;
    // The owner may end editing on its own; the dialog then closes and is deleted.
    connect(m_fields.data(), &GenericFieldList::editingFinished, this, [this]() {
        close();
        deleteLater();
    });
    // The guarded pointer already reads null here, so nothing is forwarded to the dying
    // list; the dialog then has nothing left to edit and closes.
    connect(m_fields.data(), &QObject::destroyed, this, [this]() {
        close();
        deleteLater();
    });
    // An emptied list counts as a rejection, which forwards cancel to the list.
    connect(m_fields.data(), &QQmlObjectListModelBase::countChanged, this, [this]() {
        if (m_fields && m_fields->isEmpty())
            emit rejected();
    });
}

void FieldEditDialog::forwardCancel()
{
    if (m_fields)
        emit m_fields->cancel();
}

FieldEditDialog* createFieldEditDialog(const QString& title, GenericFieldList* fields, bool cancelable, bool modal,
                                       const QSize& dialogSize)
{
    // A null list only logs a warning and returns null.
    if (!fields) {
        qCWarning(lcFieldDialog) << "No field list to show for" << title;
        return nullptr;
    }
    QWidget* parent = findParentWidget(findParentWidget(fields));
    auto* dialog = new FieldEditDialog(title, fields, cancelable, modal, dialogSize, parent);
    // show() does not block; whether the dialog blocks input depends only on the modal flag.
    dialog->show();
    return dialog;
}
