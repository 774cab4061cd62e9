// The floor of the flashing tool's start: a bare Qt Core program that prints a usage text of the same
// size to standard error and ends with the same exit code.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    err << "floorcore: unknown command line: \n";
    for (int i = 0; i < 7; ++i)
        err << "usage line " << i << " of a bare Qt Core program, as long as a line of the tool's own\n";
    return 2;
}
