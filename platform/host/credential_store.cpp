// The credential store on Linux: the user's Secret Service (gnome-keyring, KWallet, KeePassXC ...)
// through libsecret. Each generic credential is one item of the default collection whose attributes
// carry the record's fields and whose secret is the blob, as bytes. A credential is identified, as
// in the Credential Manager, by its target name and type. No call ever prompts: a locked collection or
// item is a failure, as an unreachable logon session is on Windows.

#include <libsecret/secret.h>

#include <charconv>
#include <memory>
#include <optional>

#include "backend_hooks.h"
#include "platform/credential_store.h"

namespace platform {
namespace {

// The record's fields, as attribute names. The blob is the item's secret and the target name its label.
constexpr const char* kFlags = "flags";
constexpr const char* kType = "type";
constexpr const char* kTargetName = "target_name";
constexpr const char* kComment = "comment";
constexpr const char* kPersist = "persist";
constexpr const char* kTargetAlias = "target_alias";
constexpr const char* kUserName = "user_name";

// Items another tool wrote with these attributes, under whatever schema name, are found as well.
const SecretSchema kSchema = {
    "com.orvelvpn.GenericCredential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {kFlags, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kType, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kTargetName, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kComment, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kPersist, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kTargetAlias, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kUserName, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* kBinaryContent = "application/octet-stream";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }  // zeroes the secure copy
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct TextFree {
    void operator()(gchar* text) const { g_free(text); }
};
using TextPtr = std::unique_ptr<gchar, TextFree>;

CredentialStatus Fail(Win32Error error) {
    detail::SetLastErrorValue(error);
    return CredentialStatus::kFailed;
}

CredentialStatus NotFound() {
    detail::SetLastErrorValue(kErrorNotFound);
    return CredentialStatus::kNotFound;
}

// The user's Secret Service with an encrypted session, or none when no service answers on the bus.
GObjectPtr<SecretService> OpenService() {
    GError* error = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    ErrorPtr dropped(error);
    return service;
}

// Attribute tables point into the texts they were made from, which outlive every call using them.
HashTablePtr NewAttributes() { return HashTablePtr(g_hash_table_new(g_str_hash, g_str_equal)); }

void Put(GHashTable* attributes, const char* name, const std::string& value) {
    g_hash_table_insert(attributes, const_cast<char*>(name), const_cast<char*>(value.c_str()));
}

const std::string kGenericType = std::to_string(kCredTypeGeneric);

// What identifies a credential: its target name and its type.
HashTablePtr IdentityOf(const std::string& targetName) {
    HashTablePtr attributes = NewAttributes();
    Put(attributes.get(), kTargetName, targetName);
    Put(attributes.get(), kType, kGenericType);
    return attributes;
}

std::optional<std::uint32_t> Number(GHashTable* attributes, const char* name, std::uint32_t absent) {
    const auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    if (text == nullptr) return absent;
    const std::string_view digits(text);
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string Text(GHashTable* attributes, const char* name) {
    const auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    return text == nullptr ? std::string() : std::string(text);
}

// The unlocked items whose target name and type are `targetName` and generic.
std::optional<ItemListPtr> FindItems(SecretService* service, const std::string& targetName) {
    HashTablePtr identity = IdentityOf(targetName);
    GError* error = nullptr;
    ItemListPtr items(secret_service_search_sync(
        service, &kSchema, identity.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error));
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return items;
}

// Copies the record out of an unlocked item; the item's secure copy of the blob is zeroed on release.
CredentialStatus CopyRecord(SecretItem* item, GenericCredential& credential) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return Fail(kErrorNoSuchLogonSession);
    HashTablePtr attributes(secret_item_get_attributes(item));
    GenericCredential copy;
    auto flags = Number(attributes.get(), kFlags, 0);
    auto type = Number(attributes.get(), kType, kCredTypeGeneric);
    auto persist = Number(attributes.get(), kPersist, kCredPersistEnterprise);
    if (!flags || !type || !persist) return Fail(kErrorInvalidData);
    copy.flags = *flags;
    copy.type = *type;
    copy.persist = *persist;
    copy.targetName = Text(attributes.get(), kTargetName);
    copy.comment = Text(attributes.get(), kComment);
    copy.targetAlias = Text(attributes.get(), kTargetAlias);
    copy.userName = Text(attributes.get(), kUserName);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    copy.blob.assign(bytes, length);
    credential = std::move(copy);
    return CredentialStatus::kSuccess;
}

}  // namespace

CredentialStatus WriteGenericCredential(const GenericCredential& credential) {
    if (detail::FailIfInjected("CredWriteW")) return CredentialStatus::kFailed;
    GObjectPtr<SecretService> service = OpenService();
    if (!service) return Fail(kErrorNoSuchLogonSession);
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                             SECRET_COLLECTION_NONE, nullptr, &error));
    ErrorPtr collectionError(error);
    if (!collection || secret_collection_get_locked(collection.get())) return Fail(kErrorNoSuchLogonSession);

    const std::string flags = std::to_string(credential.flags);
    const std::string type = std::to_string(credential.type);
    const std::string persist = std::to_string(credential.persist);
    HashTablePtr attributes = NewAttributes();
    Put(attributes.get(), kFlags, flags);
    Put(attributes.get(), kType, type);
    Put(attributes.get(), kTargetName, credential.targetName);
    Put(attributes.get(), kComment, credential.comment);
    Put(attributes.get(), kPersist, persist);
    Put(attributes.get(), kTargetAlias, credential.targetAlias);
    Put(attributes.get(), kUserName, credential.userName);

    ValuePtr value(
        secret_value_new(credential.blob.data(), static_cast<gssize>(credential.blob.size()), kBinaryContent));
    error = nullptr;
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &kSchema, attributes.get(),
                                                        credential.targetName.c_str(), value.get(),
                                                        SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    ErrorPtr createError(error);
    if (!item) return Fail(kErrorGenFailure);

    // Replacing only covers an item with the very same attributes: any other item of this target name
    // and type (another comment, another user name) is the credential's older record and goes too.
    auto items = FindItems(service.get(), credential.targetName);
    if (!items) return CredentialStatus::kSuccess;  // the new record is written; a twin stays for later
    const char* written = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    for (GList* each = items->get(); each != nullptr; each = each->next) {
        auto* other = static_cast<SecretItem*>(each->data);
        if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(other)), written) == 0) continue;
        GError* deleteError = nullptr;
        secret_item_delete_sync(other, nullptr, &deleteError);
        ErrorPtr dropped(deleteError);
    }
    return CredentialStatus::kSuccess;
}

CredentialStatus ReadGenericCredential(std::string_view targetName, GenericCredential& credential) {
    if (detail::FailIfInjected("CredReadW")) return CredentialStatus::kFailed;
    GObjectPtr<SecretService> service = OpenService();
    if (!service) return Fail(kErrorNoSuchLogonSession);
    auto items = FindItems(service.get(), std::string(targetName));
    if (!items) return Fail(kErrorNoSuchLogonSession);
    if (items->get() == nullptr) return NotFound();
    for (GList* each = items->get(); each != nullptr; each = each->next) {
        auto* item = static_cast<SecretItem*>(each->data);
        if (!secret_item_get_locked(item)) return CopyRecord(item, credential);
    }
    return Fail(kErrorNoSuchLogonSession);  // only locked items, which are not opened without a prompt
}

CredentialStatus DeleteGenericCredential(std::string_view targetName) {
    if (detail::FailIfInjected("CredDeleteW")) return CredentialStatus::kFailed;
    GObjectPtr<SecretService> service = OpenService();
    if (!service) return Fail(kErrorNoSuchLogonSession);
    const std::string target(targetName);
    HashTablePtr identity = IdentityOf(target);
    GError* error = nullptr;
    const gboolean deleted = secret_service_clear_sync(service.get(), &kSchema, identity.get(), nullptr, &error);
    ErrorPtr clearError(error);
    if (clearError) return Fail(kErrorNoSuchLogonSession);
    return deleted ? CredentialStatus::kSuccess : NotFound();
}

}  // namespace platform
