#pragma once

#include "common/property.h"
#include "storage/abstractdatabasestorageitem.h"

#include <QString>
#include <functional>

class GenericFieldList;

// One entry of the script function catalogue: a built-in function of the script language or
// a snippet of the user's own (stored in the database). GUI thread only.
class ScriptFunction : public AbstractDatabaseStorageItem
{
    Q_OBJECT
public:
    enum FunctionType {
        FT_BuiltIn = 0,
        FT_User = 1,
    };
    Q_ENUM(FunctionType)

    KX_READONLY_PROPERTY(ScriptFunction::FunctionType, functionType)
    KX_WRITABLE_PROPERTY(QString, name)
    // The code the script editor inserts.
    KX_WRITABLE_PROPERTY(QString, code)
    // Help text (HTML).
    KX_WRITABLE_PROPERTY(QString, info)
    // The code template followed by the example: what the function details show as code.
    KX_WRITABLE_PROPERTY(QString, exampleCode)

public:
    using CodeCallback = std::function<void(const QString& code)>;

    ScriptFunction(const QString& name, const QString& code, const QString& info, const QString& example,
                   FunctionType functionType, QObject* parent = nullptr);

    // Stored map: "code", "info", "name", "example"; the type is not stored (every stored entry
    // is a user function).
    void loadFromMap(const QVariantMap& map) override;
    QVariantMap saveToMap() override;
    AbstractDatabaseStorageItem* createFromMap(const QVariant& map) override;
    void initialize() override;

    // Asks for the code to insert. The plain entry calls back at once with its code and
    // returns null; entries with parameters return a page for the caller to show and call
    // back only when the user confirms it.
    virtual GenericFieldList* requestCode(CodeCallback callback);
    // exampleCode = code, or code + line break + example (append), or example alone.
    virtual void buildExampleCode(const QString& example, bool append);

    // The text as the inside of a double-quoted JavaScript string literal: quotes,
    // backslashes, line breaks and other control characters escaped, so generated code
    // means exactly the text.
    static QString escapeStringLiteral(const QString& text);
};

// connectToCameraModel: its page asks for the IP, the camera model and the unique id.
class ConnectCameraModelScriptFunction : public ScriptFunction
{
    Q_OBJECT
public:
    explicit ConnectCameraModelScriptFunction(QObject* parent = nullptr);
    GenericFieldList* requestCode(CodeCallback callback) override;
};

// connectToCameraWithName: its page asks for one of the user's cameras.
class ConnectCameraNameScriptFunction : public ScriptFunction
{
    Q_OBJECT
public:
    explicit ConnectCameraNameScriptFunction(QObject* parent = nullptr);
    GenericFieldList* requestCode(CodeCallback callback) override;
};
