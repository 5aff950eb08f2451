// Qorvane: start-up. The program reads no argument, file or environment variable of its own;
// it always starts with an empty frame and no connection. Database NULLs already read as zero,
// empty text or false wherever the program reads a field, so nothing is set for that here.

#include "app/Main.h"

#include "app/Application.h"

int main(int, char **argv)
{
    Q_INIT_RESOURCE(qorvane_app);
    // Only the program's name is handed on, so that no argument changes what it does.
    int argumentCount = 1;
    TApplication application(argumentCount, argv);
    TMainForm mainForm;
    mainForm.show();
    return application.exec();
}
