#include "app/ui/setting_hooks.h"

#include "app/job.h"
#include "app/output_rules.h"
#include "app/templates.h"
#include "app/ui/batch_window.h"
#include "app/ui/job_setting.h"
#include "app/ui/options_sheet.h"
#include "app/ui/template_menu.h"
#include "app/ui/trim_dialog.h"

namespace app_ui {

void install_setting_hooks()
{
    batch_hooks& h = batch_services();
    h.job_setting_dialog = [](encode_job* job, ui::dialog* owner) { return run_job_setting_dialog(owner, job); };
    h.options_sheet = [](ui::dialog* owner, int page) { options_sheet(owner, page); };
    h.template_menu_build = [](ui::dialog& window) {
        template_menu_attach(&window, batch_template_popup);
        template_menu_build();
    };
    h.template_command = [](ui::dialog&, int command, bool shift) { template_menu_command(command, shift); };
    h.apply_template = [](encode_job* job) {
        copy_job_settings(job, &default_job);
        fit_to_target(job, job->video.video_type);
    };
    // The encoder setting dialog's trim button opens the trimming dialog on its working copy.
    set_job_setting_links(job_setting_links{run_job_trim_dialog});
}

}  // namespace app_ui
