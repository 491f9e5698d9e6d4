// Reading the principal station's replies on the cash side of the counter.
#pragma once

#include "core/json.h"
#include "network/protocol.h"

#include <QString>
#include <cmath>

namespace pdv::caixa {

inline bool resposta_ok(const Json& r)
{
    return reply_ok(r);
}

// The reply's `message`, or `padrao` when it has none.
inline QString resposta_mensagem(const Json& r, const QString& padrao)
{
    const auto it = r.find("message");
    if (it == r.end() || it->is_null())
        return padrao;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

inline double resposta_real(const Json& r, const char* chave)
{
    const auto it = r.find(chave);
    return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
}

inline bool valor_valido(double v)
{
    return std::isfinite(v);
}

inline std::string texto(const QString& s)
{
    return s.toStdString();
}

} // namespace pdv::caixa
