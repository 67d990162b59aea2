#include "kxtest.h"
class T : public QObject { Q_OBJECT };
KX_TEST_MAIN(T)
#include "test_ricoh_settings.moc"
