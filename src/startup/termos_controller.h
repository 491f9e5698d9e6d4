// Records whether this PC's user accepted the current version of the terms of use, and when.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <memory>

namespace pdv {

inline constexpr int TERMOS_VERSAO_ATUAL = 1;

class TermosController : public QObject {
    Q_OBJECT
public:
    explicit TermosController(QObject* parent = nullptr);
    ~TermosController() override;

public slots:
    bool ja_aceitou();
    void aceitar();
    int versao_atual();
    QString data_aceite();

signals:
    void aceitouTermos();

private:
    std::unique_ptr<QSettings> _settings;
};

// Current UTC time as "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" (fraction left out when zero).
QString termos_agora_utc();

} // namespace pdv
