// Any bytes in a stored row: the reader either decodes them within its bounds or refuses
// them; it never overflows the stack, allocates without end or reads past the bytes. What it
// accepts is written back and read again, as a later save and start would do.

#include "fuzzsupport.h"

#include "storage/databasestorageitemhandler.h"
#include "storage/storedmap.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QVariantMap map;
    if (!StoredMap::read(bytes, &map)) {
        if (!map.isEmpty())
            std::abort(); // a refused row must not hand over half of what it held
        return 0;
    }
    QVariantMap again;
    if (!StoredMap::read(StoredMap::write(map), &again) || again.size() != map.size() || again.keys() != map.keys())
        std::abort(); // a row that loads must also load after it has been saved again
    // The handler's own entry point takes the same way.
    if (DatabaseStorageItemHandler::bytesToMap(bytes).keys() != map.keys())
        std::abort();
    return 0;
}
