#pragma once

#include "common/property.h"

#include <QPointer>

// The read-only observable property of common/property.h for object pointers: the getter
// hands out the pointer itself (not a reference to a pointer-to-const) and the update slot
// compares by address. The pointer is guarded: the object it names is often owned
// elsewhere (a camera's mode list shown by a combo-box field), and once that object is
// destroyed the getter reads null instead of a dangling address.
// Leaves the class in "private:", like the other property macros.
#define KX_READONLY_POINTER_PROPERTY(Type, name)                                                   \
    Q_PROPERTY(Type* name READ name NOTIFY name##Changed)                                          \
public:                                                                                            \
    Type* name() const { return m_##name.data(); }                                                 \
public Q_SLOTS:                                                                                    \
    bool update_##name(Type* value)                                                                \
    {                                                                                              \
        if (m_##name.data() == value)                                                              \
            return false;                                                                          \
        m_##name = value;                                                                          \
        emit name##Changed(m_##name.data());                                                       \
        return true;                                                                               \
    }                                                                                              \
Q_SIGNALS:                                                                                         \
    void name##Changed(Type* name);                                                                \
private:                                                                                           \
    QPointer<Type> m_##name;
