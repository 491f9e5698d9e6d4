/*
 * Records which version of the terms was accepted and when, and tells whether that still covers
 * the current version. aceitar writes both values and flushes them before it emits aceitouTermos;
 * ja_aceitou compares the stored version with TERMOS_VERSAO_ATUAL, so raising that constant asks
 * for acceptance again.
 */
#include "startup/termos_controller.h"

#include "core/guard.h"
#include "core/settings.h"

#include <chrono>
#include <ctime>

namespace pdv {

QString termos_agora_utc()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    const std::time_t secs = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order.
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    QString text = QString::fromLatin1(buf);
    // Padded to six digits, so 345 microseconds gives ".000345"; an exact second gets no fraction,
    // so the text length varies.
    if (micros != 0)
        text += QStringLiteral(".%1").arg(static_cast<long long>(micros), 6, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

TermosController::TermosController(QObject* parent)
    : QObject(parent)
    , _settings(open_terms_settings())
{
}

TermosController::~TermosController() = default;

bool TermosController::ja_aceitou()
{
    bool result = false;
    guarded("[TERMOS] Erro ao ler aceite: ", [&] {
        bool ok = false;
        // Parsed from text, so a number and its string form both work; a missing key reads as 0.
        // With a current version of 2, a stored 2 or 3 is accepted and 1 is not.
        const int versao = _settings->value(QStringLiteral("versao_aceita"), 0).toString().trimmed().toInt(&ok);
        // A value that is not a whole number counts as never accepted.
        result = ok && versao >= TERMOS_VERSAO_ATUAL;
    });
    return result;
}

void TermosController::aceitar()
{
    guarded("[TERMOS] Erro ao registrar aceite: ", [&] {
        _settings->setValue(QStringLiteral("versao_aceita"), TERMOS_VERSAO_ATUAL);
        _settings->setValue(QStringLiteral("data_aceite"), termos_agora_utc());
        _settings->sync();
        emit aceitouTermos();
    });
}

int TermosController::versao_atual()
{
    return TERMOS_VERSAO_ATUAL;
}

QString TermosController::data_aceite()
{
    QString result;
    guarded("[TERMOS] Erro ao ler aceite: ",
        [&] { result = _settings->value(QStringLiteral("data_aceite"), QString()).toString(); });
    return result;
}

} // namespace pdv
