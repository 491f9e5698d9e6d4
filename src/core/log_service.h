// Captures everything written to std::cout and std::cerr and keeps the last 500 non-blank lines
// for the interface's log window. A line equal to one of the last few kept is not kept again:
// that line is counted instead ("... (×3)"), so a message repeated every few seconds does not
// push out what matters.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <mutex>
#include <streambuf>

namespace pdv {

class LogService;

// Stream buffer installed in front of a standard stream: passes every write on to the buffer it
// replaced (flushing it) and hands each completed non-blank line to the service.
class _StreamProxy : public std::streambuf {
public:
    // `original` may be null (no console); `fd` is the descriptor behind it, -1 when unknown.
    _StreamProxy(LogService* service, std::streambuf* original, int fd);

    // Write-through followed by line splitting; never fails towards the writer.
    void write(const char* texto, std::size_t n);
    void flush();
    int fileno() const;
    bool isatty() const { return false; }

    std::streambuf* original() const { return _original; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    LogService* _service;
    std::streambuf* _original;
    int _fd;
    std::string _pendente;
    std::recursive_mutex _mutex;
};

class LogService : public QObject {
    Q_OBJECT
public:
    static constexpr int _MAX_LINHAS = 500;
    // How many of the latest kept lines a new line is compared with.
    static constexpr int _JANELA_REPETICAO = 10;

    // Installs the proxies over std::cout and std::cerr.
    explicit LogService(QObject* parent = nullptr);
    // Puts the original buffers back.
    ~LogService() override;

    // Stores one line (called by the proxies, on the writing thread) and emits novaLinha.
    void _adicionar(const QString& linha);
    // Puts the replaced buffers back as std::cout's and std::cerr's.
    void restaurar();

public slots:
    QString get_buffer();
    void limpar();
    bool copiar_para_clipboard();

signals:
    void novaLinha(const QString& linha);
    // A kept line was seen again and counted: its text in get_buffer() changed.
    void linhaRepetida(const QString& linha);

private:
    struct Entrada {
        QString texto;
        int vezes = 1;
    };
    static QString mostrar(const Entrada& e);
    QString juntar_linhas();

    std::deque<Entrada> _linhas;
    std::mutex _mutex;
    std::streambuf* _stdout_orig = nullptr;
    std::streambuf* _stderr_orig = nullptr;
    std::unique_ptr<_StreamProxy> _proxy_out;
    std::unique_ptr<_StreamProxy> _proxy_err;
    bool _instalado = false;
};

} // namespace pdv
