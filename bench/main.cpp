/*
 * Runs the bench's form inside Protect; Form1 is null until CreateForm.
 */
#include "Main.h"
#include "Forms.h"

int main()
{
    Application->Protect([] {
        Application->Initialize();
        Application->CreateForm(&Form1);
        Application->Run();
    });
    return 0;
}
