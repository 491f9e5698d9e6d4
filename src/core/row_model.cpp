#include "core/row_model.h"

namespace pdv {

RowModel::RowModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int RowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const auto it = roles_.constFind(role);
    if (it == roles_.constEnd())
        return {};
    return rows_.at(index.row()).value(QString::fromUtf8(it.value()));
}

QHash<int, QByteArray> RowModel::roleNames() const
{
    return roles_;
}

void RowModel::setKeyRole(const QString& key)
{
    if (key == key_role_)
        return;
    key_role_ = key;
    rebuild_index();
    emit keyRoleChanged();
}

QString RowModel::key_text(const QVariant& key)
{
    // 3 and 3.0 (a JSON integer read as a real) name the same row.
    bool ok = false;
    const double d = key.toDouble(&ok);
    if (ok && key.typeId() != QMetaType::QString && d == static_cast<double>(static_cast<long long>(d)))
        return QString::number(static_cast<long long>(d));
    return key.toString();
}

void RowModel::add_roles(const QVariantMap& row)
{
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (role_of_name_.contains(it.key()))
            continue;
        const int role = Qt::UserRole + 1 + static_cast<int>(roles_.size());
        roles_.insert(role, it.key().toUtf8());
        role_of_name_.insert(it.key(), role);
    }
}

void RowModel::rebuild_index()
{
    row_of_key_.clear();
    if (key_role_.isEmpty())
        return;
    row_of_key_.reserve(rows_.size());
    for (int i = 0; i < count(); ++i)
        row_of_key_.insert(key_text(rows_.at(i).value(key_role_)), i);
}

void RowModel::setRows(const QVariantList& rows)
{
    const int before = count();
    beginResetModel();
    rows_.clear();
    rows_.reserve(rows.size());
    for (const QVariant& r : rows)
        rows_.append(r.toMap());
    // Roles are fixed once a view has bound to them; new keys of later rows are added.
    for (const QVariantMap& r : rows_)
        add_roles(r);
    rebuild_index();
    endResetModel();
    if (before != count())
        emit countChanged();
}

void RowModel::clear()
{
    setRows({});
}

QVariantMap RowModel::get(int row) const
{
    return row >= 0 && row < count() ? rows_.at(row) : QVariantMap();
}

QVariantList RowModel::rows() const
{
    QVariantList out;
    out.reserve(rows_.size());
    for (const QVariantMap& r : rows_)
        out.append(r);
    return out;
}

int RowModel::indexOfKey(const QVariant& key) const
{
    if (key_role_.isEmpty()) {
        const QString k = key_text(key);
        for (int i = 0; i < count(); ++i)
            if (key_text(rows_.at(i).value(QStringLiteral("id"))) == k)
                return i;
        return -1;
    }
    return row_of_key_.value(key_text(key), -1);
}

bool RowModel::setRow(int row, const QVariantMap& values)
{
    if (row < 0 || row >= count())
        return false;
    QVariantMap& target = rows_[row];
    const QString old_key = key_role_.isEmpty() ? QString() : key_text(target.value(key_role_));
    QList<int> changed;
    bool new_roles = false;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!role_of_name_.contains(it.key()))
            new_roles = true;
        target.insert(it.key(), it.value());
        changed.append(role_of_name_.value(it.key(), -1));
    }
    if (new_roles) {
        // A view binds its roles once: a key it has never seen needs a reset to appear.
        beginResetModel();
        add_roles(values);
        endResetModel();
    } else {
        const QModelIndex i = index(row);
        emit dataChanged(i, i, changed);
    }
    if (!key_role_.isEmpty() && values.contains(key_role_)) {
        row_of_key_.remove(old_key);
        row_of_key_.insert(key_text(target.value(key_role_)), row);
    }
    return true;
}

int RowModel::upsert(const QVariantMap& values)
{
    const int row = key_role_.isEmpty() ? -1 : indexOfKey(values.value(key_role_));
    if (row >= 0) {
        setRow(row, values);
        return row;
    }
    append(values);
    return count() - 1;
}

void RowModel::append(const QVariantMap& values)
{
    const bool new_roles = [&] {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (!role_of_name_.contains(it.key()))
                return true;
        return false;
    }();
    if (new_roles && count() > 0) {
        beginResetModel();
        add_roles(values);
        rows_.append(values);
        endResetModel();
    } else {
        add_roles(values);
        beginInsertRows(QModelIndex(), count(), count());
        rows_.append(values);
        endInsertRows();
    }
    if (!key_role_.isEmpty())
        row_of_key_.insert(key_text(values.value(key_role_)), count() - 1);
    emit countChanged();
}

bool RowModel::remove(int row)
{
    if (row < 0 || row >= count())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    endRemoveRows();
    rebuild_index();
    emit countChanged();
    return true;
}

bool RowModel::removeKey(const QVariant& key)
{
    return remove(indexOfKey(key));
}

} // namespace pdv
