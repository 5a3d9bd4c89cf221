// Powering the machine off, the program's last act after a batch when the user asked for it.
// On Linux the platform's service asks logind over the system D-Bus. It is replaceable, and
// tests always replace it: no test may reach the real one.
#pragma once
#include <cstdint>

namespace ui {

enum class power_permission {
    allowed,   // the user may power off (possibly after authenticating)
    refused,   // the system says this user may not
    unknown,   // nobody to ask (no bus, no logind)
};

class power_service {
public:
    virtual ~power_service() = default;
    virtual power_permission may_power_off() = 0;
    // Asks for the power-off; 0 when the request was taken, else an error number (errno
    // values: EACCES refused, ENOSYS no service, EIO any other failure).
    virtual uint32_t power_off() = 0;
};

// The service in use: the platform's unless set_power_service chose another.
power_service& power();
// Replaces the service (null: back to the platform's). The object must outlive its use.
void set_power_service(power_service* s);

}  // namespace ui
