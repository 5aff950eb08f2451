/*
 * Builds a T-SQL script for a small shop database: four tables with named keys, defaults, checks
 * and foreign keys, then indexes, seed rows, views, user types, procedures, functions and
 * triggers. The one function returns the whole script as a raw string literal, so the script's
 * text is exactly what callers receive. Statements run in dependency order: customers and products
 * are filled before orders, and orders before order_lines, so every foreign key finds its row.
 * Later objects reach beyond plain tables: a bracket-quoted name containing ]] and a quote,
 * statistics-only indexes, the sales schema, OUTPUT parameters and defaults, and all three
 * function forms.
 */
#include "demo_database.h"

namespace qts {

std::string demo_database_script()
{
    // Rows beyond the hand-written ones come from generate_rows so the shop has a few hundred.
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
    stock int NOT NULL CONSTRAINT DF_products_stock DEFAULT (0),
    code char(8) NOT NULL CONSTRAINT UQ_products_code UNIQUE
)
CREATE TABLE orders (
    id int IDENTITY(1000,1) NOT NULL CONSTRAINT PK_orders PRIMARY KEY,
    customer_id int NOT NULL CONSTRAINT FK_orders_customers REFERENCES customers (id),
    ordered datetime NOT NULL CONSTRAINT DF_orders_ordered DEFAULT (GETDATE()),
    status varchar(10) NOT NULL CONSTRAINT DF_orders_status DEFAULT ('new')
        CONSTRAINT CK_orders_status CHECK (status IN ('new', 'paid', 'shipped', 'cancelled')),
    note nvarchar(200) NULL
)
CREATE TABLE order_lines (
    order_id int NOT NULL CONSTRAINT FK_order_lines_orders REFERENCES orders (id),
    line_no smallint NOT NULL,
    product_id int NOT NULL CONSTRAINT FK_order_lines_products REFERENCES products (id),
    quantity int NOT NULL CONSTRAINT CK_order_lines_quantity CHECK (quantity > 0),
    unit_price money NOT NULL,
    discount decimal(4,2) NOT NULL CONSTRAINT DF_order_lines_discount DEFAULT (0),
    CONSTRAINT PK_order_lines PRIMARY KEY (order_id, line_no)
)
CREATE INDEX IX_customers_city ON customers (city)
CREATE INDEX IX_orders_customer ON orders (customer_id, ordered)
CREATE INDEX IX_order_lines_product ON order_lines (product_id)

INSERT INTO customers (name, email, city, created) VALUES
    (N'张伟', 'zhang.wei@example.cn', N'北京', '2023-01-05 09:12:00'),
    (N'王芳', 'wang.fang@example.cn', N'上海', '2023-01-17 14:30:00'),
    (N'李娜', 'li.na@example.cn', N'广州', '2023-02-02 10:00:00'),
    (N'刘洋', NULL, N'深圳', '2023-02-20 16:45:00'),
    (N'陈静', 'chen.jing@example.cn', N'杭州', '2023-03-08 08:05:00'),
    (N'Alice Smith', 'alice@example.com', N'London', '2023-03-15 11:20:00'),
    (N'Bob Miller', 'bob@example.com', N'New York', '2023-04-01 19:00:00'),
    (N'Chloé Dubois', 'chloe@example.fr', N'Paris', '2023-04-22 13:13:13'),
    (N'赵磊', 'zhao.lei@example.cn', NULL, '2023-05-09 07:30:00'),
    (N'David O''Brien', 'david@example.ie', N'Dublin', '2023-05-30 22:10:00')
INSERT INTO customers (name, email, city, created)
    SELECT CASE WHEN id % 2 = 0 THEN N'顾客 ' ELSE N'Customer ' END + CAST(id AS nvarchar(10)),
           'customer' + CAST(id AS varchar(10)) + '@example.net',
           CASE id % 5 WHEN 0 THEN N'北京' WHEN 1 THEN N'上海' WHEN 2 THEN N'成都'
                       WHEN 3 THEN N'Berlin' ELSE NULL END,
           DATEADD(day, id, '2023-06-01')
    FROM generate_rows(90)

INSERT INTO products (name, category, price, stock, code) VALUES
    (N'机械键盘', N'电脑配件', 399.00, 25, 'KB-0001'),
    (N'无线鼠标', N'电脑配件', 129.50, 80, 'MS-0002'),
    (N'27 英寸显示器', N'显示器', 1899.00, 12, 'MN-0003'),
    (N'USB-C 扩展坞', N'电脑配件', 259.90, 40, 'DK-0004'),
    (N'降噪耳机', N'音频', 1299.00, 18, 'HP-0005'),
    (N'蓝牙音箱', N'音频', 349.00, 30, 'SP-0006'),
    (N'Laptop Stand', N'Accessories', 45.99, 60, 'LS-0007'),
    (N'Webcam HD', N'Accessories', 79.00, 0, 'WC-0008'),
    (N'绿茶 250g', N'食品', 68.00, 200, 'TE-0009'),
    (N'咖啡豆 1kg', N'食品', 158.00, 75, 'CF-0010'),
    (N'Notebook A5', N'Stationery', 3.50, 500, 'NB-0011'),
    (N'钢笔', N'文具', 88.80, 45, 'PN-0012')

INSERT INTO orders (customer_id, ordered, status, note)
    SELECT (id * 7) % 100 + 1,
           DATEADD(hour, id * 13, '2024-01-01'),
           CASE id % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'paid' WHEN 2 THEN 'shipped' ELSE 'cancelled' END,
           CASE WHEN id % 9 = 0 THEN N'请尽快发货' WHEN id % 11 = 0 THEN N'Gift wrap, please' ELSE NULL END
    FROM generate_rows(150)

INSERT INTO order_lines (order_id, line_no, product_id, quantity, unit_price, discount)
    SELECT o.id, 1, (o.id % 12) + 1, (o.id % 3) + 1, p.price, 0
    FROM orders o JOIN products p ON p.id = (o.id % 12) + 1
INSERT INTO order_lines (order_id, line_no, product_id, quantity, unit_price, discount)
    SELECT o.id, 2, ((o.id * 5) % 12) + 1, 1, p.price, 0.05
    FROM orders o JOIN products p ON p.id = ((o.id * 5) % 12) + 1
    WHERE o.id % 2 = 0

EXEC ('CREATE VIEW order_totals AS
    SELECT o.id AS order_id, c.name AS customer, o.ordered, o.status,
           SUM(l.quantity * l.unit_price * (1 - l.discount)) AS total
    FROM orders o
    JOIN customers c ON c.id = o.customer_id
    JOIN order_lines l ON l.order_id = o.id
    GROUP BY o.id, c.name, o.ordered, o.status')

EXEC sp_addtype N'phone_number', 'varchar(20)', 'NULL'
CREATE TYPE amount FROM decimal(12, 2) NOT NULL
CREATE TABLE [客户 ]]'备注] (
    id int IDENTITY(1,1) NOT NULL CONSTRAINT [PK_客户备注] PRIMARY KEY,
    customer_id int NOT NULL CONSTRAINT [FK_客户备注_customers] REFERENCES customers (id),
    phone phone_number NULL,
    credit amount NOT NULL,
    note nvarchar(100) NULL
)
INSERT INTO [客户 ]]'备注] (customer_id, phone, credit, note) VALUES
    (1, '010-12345678', 500.00, N'老客户'),
    (10, '+353 1 555 0100', 0, N'Prefers ''email'' contact')
CREATE STATISTICS ST_orders_status ON orders (status)
CREATE INDEX HX_products_category ON products (category) WITH STATISTICS_ONLY
EXEC sp_adduser 'sales'

EXEC ('CREATE VIEW product_stock WITH SCHEMABINDING AS
    SELECT id, name, stock FROM dbo.products')
EXEC ('CREATE UNIQUE CLUSTERED INDEX IX_product_stock ON product_stock (id)')
EXEC ('CREATE PROCEDURE customer_orders @customer_id int AS
    SELECT id, ordered, status FROM orders WHERE customer_id = @customer_id ORDER BY ordered')
EXEC ('CREATE PROCEDURE order_count @customer_id int, @count int OUTPUT AS
    SELECT @count = COUNT(*) FROM orders WHERE customer_id = @customer_id
    RETURN @count')
EXEC ('CREATE PROCEDURE sales.apply_discount @order_id int, @rate decimal(4, 2) = 0.05 OUTPUT AS
    UPDATE order_lines SET discount = @rate WHERE order_id = @order_id
    SELECT @rate = MAX(discount) FROM order_lines WHERE order_id = @order_id')
EXEC (N'CREATE PROCEDURE [报表 ]]''汇总] @status varchar(10) = ''paid'' AS
    SELECT COUNT(*) AS orders FROM orders WHERE status = @status')
EXEC ('CREATE FUNCTION line_total (@quantity int, @price money, @discount decimal(4, 2))
    RETURNS money AS BEGIN RETURN @quantity * @price * (1 - @discount) END')
EXEC ('CREATE FUNCTION customer_order_ids (@customer_id int) RETURNS TABLE AS
    RETURN (SELECT id FROM orders WHERE customer_id = @customer_id)')
EXEC ('CREATE FUNCTION sales.city_customers (@city nvarchar(30))
    RETURNS @result TABLE (id int, name nvarchar(50)) AS
    BEGIN INSERT @result SELECT id, name FROM customers WHERE city = @city RETURN END')
EXEC ('CREATE TRIGGER orders_status_change ON orders FOR UPDATE AS
    SELECT COUNT(*) FROM order_totals')
EXEC (N'CREATE TRIGGER [备注 ]]''触发器] ON [客户 ]]''备注] FOR INSERT AS
    SELECT COUNT(*) FROM customers')
)sql";
}

} // namespace qts
