#pragma once

// The records that the object browser's tree nodes carry. A folder node carries an item record
// holding what its loader needs; an object node carries a marker telling Refresh to reset its
// folders. A node holds its record by value and never changes it, so the record lives and dies
// with its node.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

// Folder kinds of a database.
enum TDBFolderKind : std::uint8_t {
    dkUserTables = 1,
    dkSystemTables = 2,
    dkViews = 3,
    dkProcedures = 4,
    dkFunctions = 5,
    dkUserTypes = 6,
};

// Folder kinds of a user or system table.
enum TTableFolderKind : std::uint8_t {
    tkColumns = 1,
    tkIndexes = 2,
    tkConstraints = 3,
    tkDependencies = 4,
    tkTriggers = 5,
};

// Folder kinds of a view.
enum TViewFolderKind : std::uint8_t {
    vkColumns = 1,
    vkIndexes = 2,
    vkDependencies = 3,
    vkTriggers = 4,
};

// Folder kinds of a stored procedure or function.
enum TRoutineFolderKind : std::uint8_t {
    rkParameters = 1,
    rkDependencies = 2,
};

struct TDBItemInfo
{
    TDBItemInfo(std::string dbName, std::uint8_t kind)
        : DBName(std::move(dbName))
        , Kind(kind)
    {}
    std::string DBName;
    std::uint8_t Kind;
};

// Tables carry no name: every table query selects by id.
struct TTableItemInfo
{
    TTableItemInfo(std::string dbName, std::int32_t objectId, std::uint8_t kind)
        : DBName(std::move(dbName))
        , ObjectID(objectId)
        , Kind(kind)
    {}
    std::string DBName;
    std::int32_t ObjectID;
    std::uint8_t Kind;
};

struct TViewItemInfo
{
    TViewItemInfo(std::string dbName,
                  std::int32_t objectId,
                  std::string objectName,
                  std::string ownerName,
                  std::uint8_t kind)
        : DBName(std::move(dbName))
        , ObjectID(objectId)
        , ObjectName(std::move(objectName))
        , OwnerName(std::move(ownerName))
        , Kind(kind)
    {}
    std::string DBName;
    std::int32_t ObjectID;
    std::string ObjectName;
    std::string OwnerName;
    std::uint8_t Kind;
};

// Procedures and functions share their folders and loaders, not their record class.
template<int Tag> struct TRoutineItemInfo
{
    TRoutineItemInfo(std::string dbName,
                     std::string ownerName,
                     std::string objectName,
                     std::int32_t objectId,
                     std::uint8_t kind)
        : DBName(std::move(dbName))
        , OwnerName(std::move(ownerName))
        , ObjectName(std::move(objectName))
        , ObjectID(objectId)
        , Kind(kind)
    {}
    std::string DBName;
    std::string OwnerName;
    std::string ObjectName;
    std::int32_t ObjectID;
    std::uint8_t Kind;
};
using TSPItemInfo = TRoutineItemInfo<0>;
using TFuncItemInfo = TRoutineItemInfo<1>;

// Markers of object nodes; only their type matters.
struct TDBNode
{};
struct TTableNode
{};
struct TViewNode
{};
struct TSPNode
{};
struct TFuncNode
{};

// What a node carries: nothing (the server root and every leaf), a marker or an item record.
using TNodeRecord = std::variant<std::monostate,
                                 TDBNode,
                                 TTableNode,
                                 TViewNode,
                                 TSPNode,
                                 TFuncNode,
                                 TDBItemInfo,
                                 TTableItemInfo,
                                 TViewItemInfo,
                                 TSPItemInfo,
                                 TFuncItemInfo>;

inline bool HasRecord(const TNodeRecord &record)
{
    return !std::holds_alternative<std::monostate>(record);
}

inline bool IsMarker(const TNodeRecord &record)
{
    return std::holds_alternative<TDBNode>(record) || std::holds_alternative<TTableNode>(record)
           || std::holds_alternative<TViewNode>(record) || std::holds_alternative<TSPNode>(record)
           || std::holds_alternative<TFuncNode>(record);
}

inline bool IsItemRecord(const TNodeRecord &record)
{
    return HasRecord(record) && !IsMarker(record);
}
