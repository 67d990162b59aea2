#pragma once

#include <QObject>

// Observable properties, the one convention every class of the program follows:
//   getter name(), signal nameChanged(value), and a slot that stores the value only when
//   it differs, emits the signal and returns true exactly when the value changed.
// KX_WRITABLE_PROPERTY's slot is set_name (the property is writable from outside);
// KX_READONLY_PROPERTY's slot is update_name (read-only to the user interface).
// The member is m_name, value-initialised; set defaults in the constructor.
// moc expands these macros, so Q_PROPERTY, signals and slots land in the meta-object.
// Each macro leaves the class in a "private:" section: write an access specifier after it.
// Types with commas need a typedef first.

#define KX_PROPERTY_COMMON_(Type, name, setter)                                                    \
public:                                                                                            \
    const Type& name() const { return m_##name; }                                                  \
public Q_SLOTS:                                                                                    \
    bool setter(const Type& value)                                                                 \
    {                                                                                              \
        if (m_##name == value)                                                                     \
            return false;                                                                          \
        m_##name = value;                                                                          \
        emit name##Changed(m_##name);                                                              \
        return true;                                                                               \
    }                                                                                              \
Q_SIGNALS:                                                                                         \
    void name##Changed(const Type& name);                                                          \
private:                                                                                           \
    Type m_##name{};

#define KX_WRITABLE_PROPERTY(Type, name)                                                           \
    Q_PROPERTY(Type name READ name WRITE set_##name NOTIFY name##Changed)                          \
    KX_PROPERTY_COMMON_(Type, name, set_##name)

#define KX_READONLY_PROPERTY(Type, name)                                                           \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                           \
    KX_PROPERTY_COMMON_(Type, name, update_##name)
