#ifndef MODELCATALOG_H
#define MODELCATALOG_H

#include <QList>
#include <QString>

class Device;
struct ParametrFileData;

// The models of one description file, read with the program's reader, with their values as a
// parameter file or a modem gives them.
class ModelCatalog
{
public:
    ModelCatalog() = default;
    ~ModelCatalog();
    ModelCatalog(const ModelCatalog &) = delete;
    ModelCatalog &operator=(const ModelCatalog &) = delete;

    // False with error set when the program could not start on this description file.
    bool read(const QString &path, QString *error);
    // The same with nothing of the file in the log, for a station's every modem: *description holds the
    // file's bytes, read from path when it comes empty.
    bool readQuietly(const QString &path, QByteArray *description, QString *error);
    QList<Device *> devices() const { return m_devices; }
    // The first model of that id, as the program looks models up; null when none.
    Device *byId(const QString &id) const;
    // The model of that full device ident; null when none.
    Device *byIdent(const QString &ident) const;

    // Opens a parameter file the way the program opens one with no modem attached: the model the
    // file names, every parameter at its default, then the file's values. Null with error set
    // when the program would refuse the file.
    Device *loadParametrFile(const QString &path, QString *error);

    // Every parameter back to its default, as template mode fills a model.
    static void fillDefaults(Device *device);

private:
    QList<Device *> m_devices;
};

#endif // MODELCATALOG_H
