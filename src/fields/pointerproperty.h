#pragma once

#include "common/property.h"

// The read-only observable property of common/property.h for object pointers: the getter
// hands out the pointer itself (not a reference to a pointer-to-const) and the update slot
// compares by address. Leaves the class in "private:", like the other property macros.
#define KX_READONLY_POINTER_PROPERTY(Type, name)                                                   \
    Q_PROPERTY(Type* name READ name NOTIFY name##Changed)                                          \
public:                                                                                            \
    Type* name() const { return m_##name; }                                                        \
public Q_SLOTS:                                                                                    \
    bool update_##name(Type* value)                                                                \
    {                                                                                              \
        if (m_##name == value)                                                                     \
            return false;                                                                          \
        m_##name = value;                                                                          \
        emit name##Changed(m_##name);                                                              \
        return true;                                                                               \
    }                                                                                              \
Q_SIGNALS:                                                                                         \
    void name##Changed(Type* name);                                                                \
private:                                                                                           \
    Type* m_##name = nullptr;
