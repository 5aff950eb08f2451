#include "demo_database.h"

namespace qts {

std::string demo_database_script()
{
    return R"sql(
CREATE TABLE customers (
    id int IDENTITY(1,1) NOT NULL CONSTRAINT PK_customers PRIMARY KEY,
    name nvarchar(50) NOT NULL,
    email varchar(100) NULL CONSTRAINT UQ_customers_email UNIQUE,
    city nvarchar(30) NULL,
    created datetime NOT NULL CONSTRAINT DF_customers_created DEFAULT (GETDATE())
)
CREATE TABLE products (
    id int IDENTITY(1,1) NOT NULL CONSTRAINT PK_products PRIMARY KEY,
    name nvarchar(60) NOT NULL,
    category nvarchar(20) NOT NULL,
    price money NOT NULL CONSTRAINT CK_products_price CHECK (price >= 0),
    stock int NOT NULL CONSTRAINT DF_products_stock DEFAULT (0)
)
)sql";
}

} // namespace qts
