#include "FirebirdService.h"

#include "ClientLibrary.h"
#include "db/DataAccess.h"

#include <ibase.h>

namespace dbw::sqldata {

namespace {

std::string statusText(const ISC_STATUS* status) {
    std::string text;
    char buffer[512];
    const ISC_STATUS* cursor = status;
    while (CLIENT_CALL(Firebird, fb_interpret)(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.empty()) {
            text += ' ';
        }
        text += buffer;
    }
    return text.empty() ? "The Firebird server reported an error." : text;
}

void addString(std::string& spb, char tag, const std::string& value) {
    spb += tag;
    spb += static_cast<char>(value.size() > 255 ? 255 : value.size());
    spb.append(value, 0, 255);
}

} // namespace

FirebirdService::~FirebirdService() {
    detach();
}

void FirebirdService::attach(const std::string& host, std::int32_t port, const std::string& user,
                             const std::string& password, int timeoutSeconds) {
    detach();
    std::string service = host;
    if (port != 0) {
        service += "/" + std::to_string(port);
    }
    service += host.empty() ? "service_mgr" : ":service_mgr";

    std::string spb;
    spb += static_cast<char>(isc_spb_version);
    spb += static_cast<char>(isc_spb_current_version);
    addString(spb, isc_spb_user_name, user);
    addString(spb, isc_spb_password, password);
    spb += static_cast<char>(isc_spb_connect_timeout);
    spb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) {
        spb += static_cast<char>((timeoutSeconds >> (8 * i)) & 0xFF);
    }

    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = 0;
    if (CLIENT_CALL(Firebird, isc_service_attach)(
            status, static_cast<unsigned short>(service.size()), service.c_str(), &handle,
            static_cast<unsigned short>(spb.size()), spb.data())) {
        throw DataAccessError(statusText(status));
    }
    m_handle = handle;
}

void FirebirdService::detach() {
    if (m_handle != 0) {
        ISC_STATUS_ARRAY status{};
        isc_svc_handle handle = m_handle;
        CLIENT_CALL(Firebird, isc_service_detach)(status, &handle);
        m_handle = 0;
    }
}

std::vector<std::string> FirebirdService::databasesInUse() {
    std::vector<std::string> names;
    if (m_handle == 0) {
        return names;
    }
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = m_handle;
    const char request[] = {isc_info_svc_svr_db_info};
    char result[8192];
    if (CLIENT_CALL(Firebird, isc_service_query)(status, &handle, nullptr, 0, nullptr,
                                                 sizeof request, request, sizeof result, result)) {
        throw DataAccessError(statusText(status));
    }
    const char* p = result;
    const char* end = result + sizeof result;
    if (p < end && *p == isc_info_svc_svr_db_info) {
        ++p;
        while (p < end && *p != isc_info_flag_end && *p != isc_info_end) {
            const char tag = *p++;
            if (tag == isc_spb_num_att || tag == isc_spb_num_db) {
                p += 4;
            } else if (tag == isc_spb_dbname) {
                const auto length =
                    static_cast<unsigned short>(CLIENT_CALL(Firebird, isc_vax_integer)(p, 2));
                p += 2;
                names.emplace_back(p, length);
                p += length;
            } else {
                break;
            }
        }
    }
    return names;
}

} // namespace dbw::sqldata
