/*
 * Swaps the buffers of std::cout and std::cerr for proxies that still feed the old ones and also
 * cut the text into lines for a bounded list. A write reaches _StreamProxy::write through overflow
 * or xsputn; each finished line goes on to _adicionar, which stores or counts it and then emits a
 * signal. Each proxy guards its partial line with its own recursive lock, while the list has a
 * separate plain one. The proxies hold a bare pointer to the service, so the old buffers must be
 * back in place before it is destroyed.
 */
#include "core/log_service.h"

#include "core/console.h"

#include <QClipboard>
#include <QGuiApplication>
#include <exception>
#include <iostream>
#include <vector>

namespace pdv {
namespace {

// True when the line holds a character that is not whitespace (Unicode spaces included).
bool tem_texto(const std::string& linha)
{
    // ASCII is settled byte by byte. The first byte from 0x80 up switches to decoding the whole
    // line, so that U+00A0, for one, counts as blank.
    for (const char c : linha) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            for (const QChar q : QString::fromUtf8(linha.data(), static_cast<qsizetype>(linha.size())))
                if (!q.isSpace())
                    return true;
            return false;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f')
            return true;
    }
    return false;
}

} // namespace

_StreamProxy::_StreamProxy(LogService* service, std::streambuf* original, int fd)
    : _service(service)
    , _original(original)
    , _fd(original ? fd : -1)
{
}

void _StreamProxy::write(const char* texto, std::size_t n)
{
    // Recursive: a handler of novaLinha on the writing thread may print again.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_original) {
        // A failing console must neither keep the line out of the log nor throw into the code that
        // prints.
        try {
            _original->sputn(texto, static_cast<std::streamsize>(n));
            _original->pubsync();
        } catch (...) {
        }
    }
    // Text without a newline waits here: "ab" followed by "c\nd" completes the line "abc" and
    // leaves "d".
    _pendente.append(texto, n);
    std::vector<std::string> completas;
    std::size_t inicio = 0;
    std::size_t pos;
    while ((pos = _pendente.find('\n', inicio)) != std::string::npos) {
        completas.push_back(_pendente.substr(inicio, pos - inicio));
        inicio = pos + 1;
    }
    if (inicio > 0)
        _pendente.erase(0, inicio);
    // The lines were copied out and _pendente trimmed beforehand, because a handler that prints
    // re-enters this method and would otherwise find the same lines again.
    for (const std::string& linha : completas) {
        if (!tem_texto(linha))
            continue;
        try {
            _service->_adicionar(QString::fromUtf8(linha.data(), static_cast<qsizetype>(linha.size())));
        } catch (...) {
        }
    }
}

void _StreamProxy::flush()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_original) {
        try {
            _original->pubsync();
        } catch (...) {
        }
    }
}

int _StreamProxy::fileno() const
{
    return _fd;
}

// No put area is ever set, so characters written singly arrive here. An eof argument carries no
// character and is answered with not_eof, since returning eof would signal failure.
_StreamProxy::int_type _StreamProxy::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    write(&c, 1);
    return ch;
}

std::streamsize _StreamProxy::xsputn(const char* s, std::streamsize n)
{
    if (n > 0)
        write(s, static_cast<std::size_t>(n));
    return n;
}

int _StreamProxy::sync()
{
    flush();
    return 0;
}

LogService::LogService(QObject* parent)
    : QObject(parent)
{
    _stdout_orig = std::cout.rdbuf();
    _stderr_orig = std::cerr.rdbuf();
    _proxy_out = std::make_unique<_StreamProxy>(this, _stdout_orig, 1);
    console_redirect(std::cout, _proxy_out.get());
    _proxy_err = std::make_unique<_StreamProxy>(this, _stderr_orig, 2);
    console_redirect(std::cerr, _proxy_err.get());
    _instalado = true;
}

LogService::~LogService()
{
    // Has to happen before the members go, or the streams would be left pointing at destroyed
    // proxies.
    restaurar();
}

void LogService::restaurar()
{
    // The flag makes a second call do nothing, so the destructor does not undo a redirection made
    // after an explicit restore.
    if (!_instalado)
        return;
    console_redirect(std::cout, _stdout_orig);
    console_redirect(std::cerr, _stderr_orig);
    _instalado = false;
}

void LogService::_adicionar(const QString& linha)
{
    bool repetida = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int vistas = 0;
        // Searches from the newest entry back. A match is counted where it stands and does not
        // move to the end; a text last kept 11 entries ago is stored anew.
        for (auto it = _linhas.rbegin(); it != _linhas.rend() && vistas < _JANELA_REPETICAO; ++it, ++vistas) {
            if (it->texto == linha) {
                ++it->vezes;
                repetida = true;
                break;
            }
        }
        if (!repetida) {
            _linhas.push_back(Entrada{linha, 1});
            if (static_cast<int>(_linhas.size()) > _MAX_LINHAS)
                _linhas.pop_front();
        }
    }
    // Emitted with the lock released: _mutex is not recursive, and a directly connected slot that
    // calls get_buffer() would deadlock.
    if (repetida)
        emit linhaRepetida(linha);
    else
        emit novaLinha(linha);
}

QString LogService::mostrar(const Entrada& e)
{
    return e.vezes > 1 ? e.texto + QStringLiteral(" (×%1)").arg(e.vezes) : e.texto;
}

QString LogService::juntar_linhas()
{
    std::lock_guard<std::mutex> lock(_mutex);
    QStringList partes;
    partes.reserve(static_cast<qsizetype>(_linhas.size()));
    for (const Entrada& e : _linhas)
        partes.append(mostrar(e));
    return partes.join(QLatin1Char('\n'));
}

// An empty result means either that no line is kept or that joining them failed.
QString LogService::get_buffer()
{
    try {
        return juntar_linhas();
    } catch (...) {
        return QString();
    }
}

void LogService::limpar()
{
    try {
        std::lock_guard<std::mutex> lock(_mutex);
        _linhas.clear();
    } catch (...) {
    }
}

bool LogService::copiar_para_clipboard()
{
    try {
        const QString texto = juntar_linhas();
        if (texto.isEmpty())
            return false;
        // The clipboard needs a GUI application object; with a plain QCoreApplication, or none,
        // the answer is false.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setText(texto);
        return true;
    } catch (const std::exception& e) {
        // Building or writing the message may throw as well, and the slot must still return false.
        try {
            console_out(std::string("[LOG] Erro ao copiar para clipboard: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            console_out("[LOG] Erro ao copiar para clipboard: erro desconhecido");
        } catch (...) {
        }
    }
    return false;
}

} // namespace pdv
