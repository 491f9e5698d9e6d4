// A list of rows for QML views: each row a map of named values, its keys the model's roles.
// Holds only what a controller's signal delivered: replaced whole on a load, one row changed,
// added or removed on an event, so a long list keeps its scroll position and never resets for
// one row.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QVariantList>
#include <QVariantMap>

namespace pdv {

class RowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The key that names a row (for example "id"); rows are found by it in O(1).
    Q_PROPERTY(QString keyRole READ keyRole WRITE setKeyRole NOTIFY keyRoleChanged)

public:
    explicit RowModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    QString keyRole() const { return key_role_; }
    void setKeyRole(const QString& key);

    // Replaces every row (a reload). Roles come from the keys of the rows first delivered.
    Q_INVOKABLE void setRows(const QVariantList& rows);
    Q_INVOKABLE void clear();
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE QVariantList rows() const;
    // Row of the given key value, or -1.
    Q_INVOKABLE int indexOfKey(const QVariant& key) const;
    // Changes the named values of one row; returns false for a row out of range.
    Q_INVOKABLE bool setRow(int row, const QVariantMap& values);
    // Changes the row whose key is values[keyRole], or appends it; returns its row.
    Q_INVOKABLE int upsert(const QVariantMap& values);
    Q_INVOKABLE void append(const QVariantMap& values);
    Q_INVOKABLE bool remove(int row);
    Q_INVOKABLE bool removeKey(const QVariant& key);

signals:
    void countChanged();
    void keyRoleChanged();

private:
    void rebuild_index();
    void add_roles(const QVariantMap& row);
    static QString key_text(const QVariant& key);

    QList<QVariantMap> rows_;
    QHash<int, QByteArray> roles_;
    QHash<QString, int> role_of_name_;
    QString key_role_;
    QHash<QString, int> row_of_key_;
};

} // namespace pdv
