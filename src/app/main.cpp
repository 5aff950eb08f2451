// Qorvane: start-up. The program reads no argument, file or environment variable of its own;
// it always starts with an empty frame and no connection.

#include "app/Main.h"

#include "app/Application.h"

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(qorvane_app);
    TApplication application(argc, argv);
    TMainForm mainForm;
    mainForm.show();
    return application.exec();
}
