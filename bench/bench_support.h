// Set-up shared by the benchmarks: a sandboxed home, and a stream buffer that drops the console
// lines written while measuring.
#pragma once

#include <QDir>
#include <QString>
#include <QtGlobal>
#include <streambuf>

namespace bench {

class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Settings, data and caches of the run under `base`, never the user's.
inline void sandbox_environment(const QString& base)
{
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString p = base + "/" + v;
        QDir().mkpath(p);
        qputenv(v, p.toLocal8Bit());
    }
}

} // namespace bench
