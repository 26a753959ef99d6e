/*
 * Declares the factory base class, whose behaviour lives entirely in three optional class slots,
 * and the no-op accessible and factory that serve as the fallback. Also declares the registry that
 * maps object types to factory types and caches one factory instance per factory type. The normal
 * path is to take the default registry, look up the factory for an object's GType, and then ask
 * that factory to create the accessible.
 */
#ifndef ATK_REGISTRY_H
#define ATK_REGISTRY_H

#include <atk/atkobject.h>

G_BEGIN_DECLS

#define ATK_TYPE_OBJECT_FACTORY            (atk_object_factory_get_type ())
#define ATK_OBJECT_FACTORY(obj)            (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_OBJECT_FACTORY, AtkObjectFactory))
#define ATK_OBJECT_FACTORY_CLASS(klass)    (G_TYPE_CHECK_CLASS_CAST ((klass), ATK_TYPE_OBJECT_FACTORY, AtkObjectFactoryClass))
#define ATK_IS_OBJECT_FACTORY(obj)         (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_OBJECT_FACTORY))
#define ATK_OBJECT_FACTORY_GET_CLASS(obj)  (G_TYPE_INSTANCE_GET_CLASS ((obj), ATK_TYPE_OBJECT_FACTORY, AtkObjectFactoryClass))

typedef struct _AtkObjectFactory      AtkObjectFactory;
typedef struct _AtkObjectFactoryClass AtkObjectFactoryClass;

/* It carries no instance data; subclasses differ only in the class slots they fill. */
struct _AtkObjectFactory
{
  GObject parent;
};

struct _AtkObjectFactoryClass
{
  GObjectClass parent_class;

  /* It gets only the target object, and the wrapper returns NULL when the slot is unset. */
  AtkObject *(*create_accessible)   (GObject *obj);
  /* The registry calls this on a cached factory just before dropping it, when the type that used
     it is rebound to a different factory. */
  void       (*invalidate)          (AtkObjectFactory *factory);
  /* It reports the accessible GType the factory produces, and the no-op factory returns
     ATK_TYPE_NO_OP_OBJECT. */
  GType      (*get_accessible_type) (void);

  AtkFunction pad1;
  AtkFunction pad2;
};

GType      atk_object_factory_get_type            (void);
AtkObject *atk_object_factory_create_accessible   (AtkObjectFactory *factory, GObject *obj);
void       atk_object_factory_invalidate          (AtkObjectFactory *factory);
GType      atk_object_factory_get_accessible_type (AtkObjectFactory *factory);

/* The accessible made when no factory is registered for a type: it claims
 * every interface and answers nothing. */
#define ATK_TYPE_NO_OP_OBJECT      (atk_no_op_object_get_type ())
#define ATK_NO_OP_OBJECT(obj)      (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_NO_OP_OBJECT, AtkNoOpObject))
#define ATK_IS_NO_OP_OBJECT(obj)   (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_NO_OP_OBJECT))

typedef struct _AtkNoOpObject      AtkNoOpObject;
typedef struct _AtkNoOpObjectClass AtkNoOpObjectClass;

/* It adds no fields of its own, and its role and layer start as INVALID. */
struct _AtkNoOpObject
{
  AtkObject parent;
};

struct _AtkNoOpObjectClass
{
  AtkObjectClass parent_class;
};

GType      atk_no_op_object_get_type (void);
AtkObject *atk_no_op_object_new      (GObject *obj);

#define ATK_TYPE_NO_OP_OBJECT_FACTORY    (atk_no_op_object_factory_get_type ())
#define ATK_NO_OP_OBJECT_FACTORY(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_NO_OP_OBJECT_FACTORY, AtkNoOpObjectFactory))
#define ATK_IS_NO_OP_OBJECT_FACTORY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_NO_OP_OBJECT_FACTORY))

typedef struct _AtkNoOpObjectFactory      AtkNoOpObjectFactory;
typedef struct _AtkNoOpObjectFactoryClass AtkNoOpObjectFactoryClass;

/* The subclass only fills class slots and adds no state. */
struct _AtkNoOpObjectFactory
{
  AtkObjectFactory parent;
};

struct _AtkNoOpObjectFactoryClass
{
  AtkObjectFactoryClass parent_class;
};

GType             atk_no_op_object_factory_get_type (void);
AtkObjectFactory *atk_no_op_object_factory_new      (void);

#define ATK_TYPE_REGISTRY     (atk_registry_get_type ())
#define ATK_REGISTRY(obj)     (G_TYPE_CHECK_INSTANCE_CAST ((obj), ATK_TYPE_REGISTRY, AtkRegistry))
#define ATK_IS_REGISTRY(obj)  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), ATK_TYPE_REGISTRY))

typedef struct _AtkRegistry      AtkRegistry;
typedef struct _AtkRegistryClass AtkRegistryClass;

/* The registry owns one reference for each factory held in the cache. */
struct _AtkRegistry
{
  GObject parent;
  /* A type with no entry reads as 0, which is G_TYPE_INVALID, and lookups fall back to the nearest
     registered ancestor. */
  GHashTable *factory_type_registry;   /* GType -> factory GType */
  GHashTable *factory_singleton_cache; /* factory GType -> AtkObjectFactory* */
};

struct _AtkRegistryClass
{
  GObjectClass parent_class;
};

GType             atk_registry_get_type         (void);
void              atk_registry_set_factory_type (AtkRegistry *registry, GType type,
                                                 GType factory_type);
GType             atk_registry_get_factory_type (AtkRegistry *registry, GType type);
AtkObjectFactory *atk_registry_get_factory      (AtkRegistry *registry, GType type);
/* It returns a shared registry created on the first call, and the caller receives no reference of
   its own. */
AtkRegistry *     atk_get_default_registry      (void);

G_END_DECLS

#endif
