#include "kxtest.h"
#include "models/addresstable.h"

#include <QHash>
#include <QRandomGenerator>

#include <vector>

// The table against QHash: long runs of adds, changes and removals on addresses close together,
// as objects of one kind lie in memory, so that runs of occupied slots form, grow and are cut
// by removals (whose moving back of later entries is where such a table goes wrong).
class TestAddressTable : public QObject
{
    Q_OBJECT

private slots:
    void matchesAHash_data()
    {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("stride");
        QTest::newRow("few keys, many removals") << 40 << 8;
        QTest::newRow("many keys, object-sized gaps") << 3000 << 96;
        QTest::newRow("adjacent addresses") << 3000 << 1;
    }
    void matchesAHash()
    {
        QFETCH(int, keys);
        QFETCH(int, stride);
        std::vector<char> memory(size_t(keys) * size_t(stride) + 1);
        auto key = [&](int i) { return static_cast<const void*>(&memory[size_t(i) * size_t(stride) + 1]); };
        QRandomGenerator random(7);
        AddressTable<int> table;
        QHash<const void*, int> reference;
        for (int step = 0; step < 40 * keys; ++step) {
            const int i = int(random.bounded(keys));
            const int value = int(random.bounded(1000));
            switch (random.bounded(4)) {
            case 0:
                QCOMPARE(table.insert(key(i), value), !reference.contains(key(i)));
                if (!reference.contains(key(i)))
                    reference.insert(key(i), value);
                break;
            case 1:
                table.set(key(i), value);
                reference.insert(key(i), value);
                break;
            default:
                QCOMPARE(table.remove(key(i)), reference.remove(key(i)) > 0);
                break;
            }
            QCOMPARE(table.size(), reference.size());
            if (step % 97 == 0 || step == 40 * keys - 1) {
                for (int k = 0; k < keys; ++k) {
                    QCOMPARE(table.contains(key(k)), reference.contains(key(k)));
                    QCOMPARE(table.value(key(k), -1), reference.value(key(k), -1));
                }
            }
        }
        int visited = 0;
        table.forEach([&](const void* k, int& v) {
            ++visited;
            QCOMPARE(v, reference.value(k, -1));
        });
        QCOMPARE(visited, reference.size());
        AddressTable<int> moved = std::move(table);
        QCOMPARE(moved.size(), reference.size());
        QVERIFY(table.isEmpty());
        QVERIFY(!table.contains(key(0)));
    }
};

KX_TEST_MAIN(TestAddressTable)
#include "test_addresstable.moc"
