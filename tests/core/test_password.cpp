// Login normalisers and the password digest shared by every sign-in path.
#include "support/test_support.h"

#include "core/password.h"

using namespace pdv;

// Checks how typed logins and passwords are brought to one form and how a password becomes a
// digest. Logins lose their case and their spaces, while passwords lose only the blanks around
// them. Hashing takes its input exactly as given, so trimming is a separate step from it.
// is_hash_senha recognises the digest's text form, 64 lowercase hex characters, and is tried on
// real digests and on near misses.
class TestPassword : public QObject {
    Q_OBJECT

private slots:
    void logins_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("local");
        QTest::newRow("plain") << "Maria"
                               << "maria";
        // Outer blanks of several kinds are trimmed, the inner space is removed, and the accent
        // stays.
        QTest::newRow("outer blanks") << " \tJoão Silva \n"
                                      << "joãosilva";
        // Inside the login only the space character is removed; a tab there is kept.
        QTest::newRow("inner tab kept") << "a\tb"
                                        << "a\tb";
        QTest::newRow("several inner spaces") << "A  B C"
                                              << "abc";
        QTest::newRow("empty") << "   "
                               << "";
    }
    void logins()
    {
        QFETCH(QString, typed);
        QFETCH(QString, local);
        QCOMPARE(normalizar_login_local(typed), local);
    }

    void digests_data()
    {
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << ""
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << "abc"
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // "é" is two bytes in UTF-8 and one in Latin-1, so this row pins the encoding. Changing it
        // would change the digest of any password with an accent.
        QTest::newRow("utf-8, not latin-1") << "é"
                                            << "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c";
        // hash_senha does not trim, so " abc" and "abc" have different digests.
        QTest::newRow("blanks are part of it") << " abc"
                                               << "d92b1cb3a32147b86a4db0647e4bf6eda6cf160fd3b2da264c5b088c9f9ccbfa";
    }
    void digests()
    {
        QFETCH(QString, senha);
        QFETCH(QString, digest);
        QCOMPARE(hash_senha(senha), digest);
        QVERIFY(is_hash_senha(hash_senha(senha)));
    }

    void password_normaliser_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("taken");
        // The inner space belongs to the password and stays, unlike in a login.
        QTest::newRow("outer blanks and tabs") << " \tsenha 1\r\n"
                                               << "senha 1";
        QTest::newRow("unicode blanks") << QString::fromUtf8("\u00a0abc\u3000") << "abc";
        QTest::newRow("only blanks") << "   "
                                     << "";
    }
    void password_normaliser()
    {
        QFETCH(QString, typed);
        QFETCH(QString, taken);
        QCOMPARE(normalizar_senha(typed), taken);
    }

    void digest_pattern_data()
    {
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("digest");
        // The other rows are made from one real digest, so each differs from a valid value in a
        // single respect.
        const QString d = hash_senha("x");
        QTest::newRow("digest") << d << true;
        QTest::newRow("upper case") << d.toUpper() << false;
        QTest::newRow("63 chars") << d.left(63) << false;
        QTest::newRow("65 chars") << d + "0" << false;
        // The length is still 64 here, so only the character check can refuse it.
        QTest::newRow("non-hex letter") << d.left(63) + "g" << false;
        QTest::newRow("empty") << "" << false;
    }
    void digest_pattern()
    {
        QFETCH(QString, valor);
        QFETCH(bool, digest);
        QCOMPARE(is_hash_senha(valor), digest);
    }
};

PDV_TEST_MAIN(TestPassword)
#include "test_password.moc"
